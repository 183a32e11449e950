@echo -off
# Drivers taken from the devices and bound again. The folder fs0: is not in
# the driver tree and the console is not either: both outlive disconnect -r.
map
# Everything away: the disks are gone from the mappings.
disconnect -r
map -r
devtree
# Back, recursively, with the same names.
connect -r
map -r
devtree -d
# One controller and one driver at a time.
devices -sfo > fs0:\devices.sfo
drivers -sfo > fs0:\drivers.sfo
parse fs0:\devices.sfo DevicesInfo 2 -i 1 >v root
parse fs0:\devices.sfo DevicesInfo 2 -i 4 >v sata
parse fs0:\drivers.sfo DriversInfo 2 -i 2 >v satadriver
disconnect %sata% %satadriver%
devtree %root%
connect %sata% %satadriver%
devtree %root%
reconnect %sata%
devtree %root%
# Without arguments connect binds, one level down, what is still unbound.
connect
echo lasterror %lasterror%
disconnect %root%
connect %root%
devtree %root%
reconnect -r
map -r
# The console variables name no device of this platform.
connect -c
echo lasterror %lasterror%
disconnect -r -nc
connect -r
# Wrong arguments.
connect -r -c
connect -c %root%
connect 1 2 3
connect zz
connect %root% 1
disconnect
disconnect -nc
disconnect -r 1
disconnect 1 2 3 4
disconnect %root% 2
echo lasterror %lasterror%
disconnect zz
