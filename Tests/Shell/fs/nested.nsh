@echo -off
# Nested scripts and exit /b.
echo outer begins with %1
fs0:\inner.nsh one two
echo after inner: lasterror=%lasterror%
fs0:\inner.nsh three
echo after inner: lasterror=%lasterror%
echo outer ends
exit 5
echo not reached
