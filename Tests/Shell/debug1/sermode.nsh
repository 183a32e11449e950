# The serial ports shown and set; settings a port cannot make, and bad
# parameters, are refused.
sermode
sermode 10
sermode 10 9600 e 7 2
sermode 10
sermode 11 57600 o 8 15
sermode 11 9600 m 4 1
sermode 11 19200 S 8 0
sermode 11
sermode 10 9600 xx 8 1
sermode 10 9600 n 5 1
sermode 10 9600 n 8 3
sermode 5 9600 n 8 1
sermode 5
sermode 10 9600
sermode 1 2 3 4 5 6
