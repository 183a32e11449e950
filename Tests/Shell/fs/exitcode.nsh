@echo -off
echo exiting with 7
exit 7
