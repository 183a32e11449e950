@echo -off
# The condition grammar of if.
if a == a then
  echo equal texts
endif
if a == b then
  echo wrong
else
  echo else branch
endif
if not a == b then
  echo not
endif
if 10 gt 9 then
  echo numbers compare as numbers
endif
if /s 10 gt 9 then
  echo wrong
else
  echo texts compare with the s option
endif
if -1 ult 1 then
  echo wrong
else
  echo ult is unsigned
endif
if -1 lt 1 then
  echo lt is signed
endif
if 0x10 eq 16 then
  echo hexadecimal
endif
if 5 ge 5 and 5 le 5 and 6 ne 5 then
  echo ge le ne
endif
if 2 uge 1 and 1 ule 2 and 3 ugt 2 then
  echo unsigned operators
endif
if /i abc eq ABC then
  echo case is ignored with the i option
endif
if abc eq ABC then
  echo wrong
else
  echo case counts without the i option
endif
if /i a gt B then
  echo wrong
else
  echo a comes before B with the i option
endif
if /i A ne a then
  echo wrong
else
  echo A is not unequal to a with the i option
endif
if exist fs0:\if.nsh then
  echo exist
endif
if exist(fs0:\if.nsh) then
  echo exist()
endif
if not exists(fs0:\nosuch.nsh) then
  echo not exists()
endif
if available(fs0:\if.nsh) then
  echo available
endif
if isint(42) then
  echo isint
endif
if not isint(4z) then
  echo not isint
endif
if not profile(Driver) then
  echo no such profile
endif
if a == a or x y then
  echo or stops early
endif
if a == b and x y then
  echo wrong
else
  echo and stops early
endif
if a == b or b == b then
  echo or
endif
if a == b then
  if a == a then
    echo wrong
  else
    echo wrong
  endif
else
  echo nested blocks skipped
endif
nosuchcommand
if %lasterror% == efierror(14) then
  echo lasterror matches efierror
endif
fs0:\ifbad.nsh then
fs0:\ifbad.nsh nothen
fs0:\ifbad.nsh exist
fs0:\ifbad.nsh operator
fs0:\ifbad.nsh shape
fs0:\ifbad.nsh or
fs0:\ifbad.nsh endif
fs0:\ifbad.nsh else
fs0:\ifbad.nsh open
echo end
