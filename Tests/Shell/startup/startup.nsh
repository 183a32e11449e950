@echo -off
echo startup.nsh runs with %0 and [%1]
