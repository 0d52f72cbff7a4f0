#N vpatcher 10 20 310 420;
#P newex 50 50 60 196617 loadbang;
#P newex 50 100 40 196617 print;
#P connect 1 0 0 0;
#P pop;
