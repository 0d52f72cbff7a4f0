#N vpatcher 10 20 310 420;
#P newex 20 130 30 196617 vpreset 1;
#X append 1 0 4 0 0 0 int 64 \;;
#P preset 100 20 100 40;
#P newex 20 60 60 196617 loadbang;
#P newex 20 90 60 196617 print ok;
#P connect 1 0 0 0;
#P pop;
