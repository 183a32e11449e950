# Loops until the fuzz target ends it.
:again
echo %lasterror%
goto again
