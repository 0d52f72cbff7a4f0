#N vpatcher 10 20 310 420;
#P number 20 20 35 9 0 0 0 3 0 0 0 221 221 221 222 222 222 0 0 0;
#P toggle 80 20 15 0;
#N vpreset 3;
#X append 1 1 4 0 0 0 int 5 max v2;
#N bangbang 10 20 310 420;
#P window setfont "Sans Serif" 9.;
#P message 5–ﬂ»” 120 1966222 222 0 0 0;
#P toggle 80 20 15 0;
int 7 \; 1 4 0 0 0 int ! \;;
#X append 3;
#P .pr\, e