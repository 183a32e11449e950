@echo -off
# A script with an argument that leaves with its own code.
echo Hello, %1! (this is %0)
exit /b 0x2A
