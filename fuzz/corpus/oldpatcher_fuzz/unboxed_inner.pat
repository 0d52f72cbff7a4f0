#N vpatcher 10 20 310 420;
#P newex Ô0 50 60 196617 l/adbang;
#N vpatcher 30 40 330 440;
#P inlet 20 20 15 0;
#P ne617 p inner;
#P connect 1t 3 max v2;
#N 0 :0 0;
#P pop;
