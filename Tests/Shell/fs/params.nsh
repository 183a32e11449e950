@echo -off
# Parameters %0 to %9 and shift.
echo 0=%0 1=%1 2=%2 3=%3 4=%4
shift
echo 0=%0 1=%1 2=%2 3=%3
shift
shift
echo 0=%0 1=%1
shift
echo still running after a shift with nothing left
