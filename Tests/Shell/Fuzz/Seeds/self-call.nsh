# Runs itself until the Shell refuses to go deeper, then loops.
echo depth
fs0:\fuzz.nsh
:again
goto again
