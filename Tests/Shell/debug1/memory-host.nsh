# Addresses where the machine has no memory are refused, never a crash.
mm 20000000 -w 4
mm 20000000 -w 4 5
dmem 20000000 10
mm 10000000 -w 4
