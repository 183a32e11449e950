@echo -off
# Before the fixture is loaded nothing can be configured.
drvcfg
load fs0:\Driver1Fixture.efi
drivers -sfo > fs0:\drivers.sfo
parse fs0:\drivers.sfo DriversInfo 2 -i 7 >v bus
parse fs0:\drivers.sfo DriversInfo 2 -i 9 >v config
devices -sfo > fs0:\devices.sfo
parse fs0:\devices.sfo DevicesInfo 2 -i 9 >v busctrl
parse fs0:\devices.sfo DevicesInfo 2 -i 11 >v cfgctrl
parse fs0:\devices.sfo DevicesInfo 2 -i 14 >v cfgchild
drvcfg
drvcfg -c
drvcfg %cfgchild%
# The config driver asks for the action of the default type: none, a stop
# and a restart of its controller (each after Enter), none it knows; type
# 4 fails.
drvcfg -f 0
drvcfg -f 1
devtree %cfgctrl%
connect -r
drvcfg -f 2 %config% %cfgctrl%
devtree %cfgctrl%
drvcfg -f 5 %config%
echo (nothing done)
drvcfg -f 4
echo lasterror %lasterror%
drvcfg -v
drvcfg -v -c %config%
echo lasterror %lasterror%
drvcfg -c -s %config%
drvcfg -s %config% %cfgctrl%
drvcfg -s %config%
drvcfg -l fr-FR -f 0 %config%
drvcfg -l xx-XX -v %config%
drvcfg %bus%
echo lasterror %lasterror%
# The child's package list out to a file and back in.
devices -sfo > fs0:\devices.sfo
parse fs0:\devices.sfo DevicesInfo 2 -i 14 >v cfgchild
drvcfg -o fs0:\config.bin %cfgchild%
drvcfg -i fs0:\config.bin
drvcfg -i fs0:\config.bin %cfgchild%
drvcfg -o fs0:\again.bin %cfgchild%
drvcfg -i fs0:\other.bin
# Files whose lengths do not fit are refused whole.
drvcfg -i fs0:\zerolist.bin
echo lasterror %lasterror%
drvcfg -i fs0:\longlist.bin
drvcfg -i fs0:\zeropackage.bin
drvcfg -i fs0:\longpackage.bin
# Wrong arguments.
drvcfg -i fs0:\config.bin %busctrl%
echo lasterror %lasterror%
drvcfg -o fs0:\config.bin %cfgchild%
drvcfg -i fs0:\missing.bin
drvcfg -i fs0:\config.bin -o fs0:\out.bin
drvcfg -i
drvcfg -v -s
drvcfg -s -f 0
drvcfg -f
drvcfg -f zz
drvcfg -l
drvcfg 1 2 3 4
drvcfg fffff
