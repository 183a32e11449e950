@echo -off
# Environment variables, references to unset names, and escapes.
set greeting hello
echo %greeting% world
echo ^%greeting^%
echo [%nosuchvar%]
echo 100%
echo "50% and 60%"
echo [%GREETING%]
set GREETING
set greeting
set -v scratch 1
set scratch
set -d scratch
set scratch
set lasterror 5
set a b c
set -d
set -d greeting extra
echo a^ b
echo a^"b
echo caret^^caret
echo "a  b" c
