@echo -off
# Standard-format output, as a command run with -sfo would write it.
echo ShellCommand,^"map^"
echo Mappings,^"FS0:^",^"PciRoot(0x0)^",^"HD0a0b:^"
echo Mappings,^"FS1:^",^"VenHw(1)^",^"^"
echo ShellCommand,^"date^"
echo Date,^"12/24/2026^"
