@echo -off
# Unknown commands and lasterror.
nosuchcommand one two
echo lasterror=%lasterror%
type
echo lasterror=%lasterror%
set x y
echo lasterror after set=%lasterror%
ver -s
echo lasterror=%lasterror%
if %lasterror% == efierror(0) then
  echo lasterror is zero
endif
nosuchcommand
if %lasterror% == efierror(14) then
  echo lasterror is not found
endif
fs9:
echo not reached: a mapping that does not exist stops the script
