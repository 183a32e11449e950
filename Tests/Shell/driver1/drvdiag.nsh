@echo -off
# Before the fixture is loaded no driver has diagnostics.
drvdiag
echo lasterror %lasterror%
load fs0:\Driver1Fixture.efi
drivers -sfo > fs0:\drivers.sfo
parse fs0:\drivers.sfo DriversInfo 2 -i 7 >v bus
parse fs0:\drivers.sfo DriversInfo 2 -i 9 >v config
devices -sfo > fs0:\devices.sfo
parse fs0:\devices.sfo DevicesInfo 2 -i 9 >v busctrl
parse fs0:\devices.sfo DevicesInfo 2 -i 12 >v child
# The bus driver's pass, the failing driver's fail, the config driver
# speaks only RFC 4646 languages.
drvdiag
drvdiag -c
drvdiag -s
echo lasterror %lasterror%
drvdiag -e -c %bus%
echo lasterror %lasterror%
# An ISO 639-2 code goes to the older protocol, which the config driver
# lacks; an RFC 4646 code to the newer one.
drvdiag -m -l eng
drvdiag -s -l en-US %config%
drvdiag -s %bus% %busctrl% %child%
# Wrong arguments.
drvdiag -c -s %bus% %busctrl% %child%
echo lasterror %lasterror%
drvdiag -s -e
drvdiag -l
drvdiag 1 2 3 4
