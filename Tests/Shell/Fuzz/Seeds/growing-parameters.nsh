# Runs itself with its parameter three times over: each line is three
# times the last until the fuzz target refuses a block that large.
fs0:\fuzz.nsh %1%1%1""%=
