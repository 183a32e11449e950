@echo -off
reset -s -c
reset now
reset -s bye
echo not reached
