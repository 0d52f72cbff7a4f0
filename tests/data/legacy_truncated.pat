#N vpatcher 10 20 310 420;
#P newex 50 30 60 196617 loadbang;
#P message 50 60 60 196617 kept;
#P newex 50 90 60 196617 print truncated;
#P connect 1 0 0 0;
#P connect 2 0 1 0;
#N vpatcher 30 40 330 440;
#P newex 20 60 60 196617 print inner;
