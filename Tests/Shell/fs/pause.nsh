@echo -off
echo before the first pause
pause
echo after a key that is not q
pause -q
echo not reached after q
