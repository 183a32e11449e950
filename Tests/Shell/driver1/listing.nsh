@echo -off
# The driver-model listings over the platform's devices: the PCI root
# bridge, its functions, the SATA controller with two disks and their
# partitions.
devices
drivers
devtree
devtree -d
# The root bridge is the first device listed, the PCI bus the first driver.
devices -sfo > fs0:\devices.sfo
drivers -sfo > fs0:\drivers.sfo
parse fs0:\devices.sfo DevicesInfo 2 -i 1 >v root
parse fs0:\drivers.sfo DriversInfo 2 -i 1 >v bus
parse fs0:\drivers.sfo DriversInfo 9 -i 2
devtree %root%
# Handle numbers are hexadecimal, with or without 0x.
devtree 0x%root%
dh %root%
dh -d %root%
dh -d %bus%
dh -sfo %root%
openinfo %root%
dh -p PCIRootBridgeIO
dh -p pcirootbridgeio -sfo
dh -p 2F707EBB-4A1A-11D4-9A38-0090273FC14D
dh -p {2F707EBB-4A1A-11D4-9A38-0090273FC14D}
echo lasterror %lasterror%
dh decode -p DiskIo
dh decode -p CE345171-BA0B-11D2-8E4F-00A0C969723B
dh decode -p 01234567-89AB-CDEF-0123-456789ABCDEF
dh decode -p NoSuchProtocol
# Wrong arguments.
dh -x
echo lasterror %lasterror%
dh %root% -p DiskIo
dh 1 2
dh -l
dh -p
dh zz
devices extra
drivers -l
devtree 1 2
openinfo
openinfo 1 2
openinfo fffff
