@echo -off
# A driver that asks for a restart of the platform gets it after Enter.
load fs0:\Driver1Fixture.efi
drvcfg -f 3
echo not reached
