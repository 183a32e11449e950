# The inner script: echo is off in the outer one.
echo inner %0 %1 %2
if %1 == three then
  exit /b 0x7
endif
exit /b 3
echo not reached
