@echo -off
# A nested Shell: started from a script with its own options and a script,
# it ends with that script's code; the variables are shared.
echo outer begins
fs0:\Shell.efi -nomap -noversion -exit fs0:\inner.nsh one
echo back in the outer Shell: lasterror=%lasterror%
set -v outervar shared
fs0:\Shell.efi -nomap -noversion -exit echo the nested Shell sees %outervar%
echo outer ends
