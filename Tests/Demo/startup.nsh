@echo -off
# The demo folder's start-up script: the main job maps this folder as fs0:
# and the Shell runs this file after its countdown.
echo Welcome to the Shell on the host platform.
ver -terse
echo ""
echo A counted loop:
for %i run (1 5 2)
  echo   step %i
endfor
set demo "set by startup.nsh"
echo The variable demo is: %demo%
if exist fs0:\hello.nsh then
  fs0:\hello.nsh world
endif
echo lasterror after hello.nsh: %lasterror%
echo ""
echo Try: set, alias, echo, type fs0:\startup.nsh, fs0:\hello.nsh you, exit
