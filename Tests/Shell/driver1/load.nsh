@echo -off
# Driver images loaded from files and unloaded again. NoImage.efi is text,
# App.efi an application; Driver1Fixture.efi holds three drivers with a
# controller each (the first makes two children, the third one).
load fs0:\NoImage.efi
echo lasterror %lasterror%
load fs0:\App.efi
echo lasterror %lasterror%
load fs0:\Missing.efi fs0:\App.efi
echo lasterror %lasterror%
load
load -x fs0:\App.efi
load fs0:\Driver1Fixture.efi
drivers
devices
devtree
drivers -sfo > fs0:\drivers.sfo
parse fs0:\drivers.sfo DriversInfo 2 -i 7 >v fixture
dh -d %fixture%
devices -sfo > fs0:\devices.sfo
parse fs0:\devices.sfo DevicesInfo 2 -i 9 >v controller
dh -d %controller%
openinfo %controller%
# One child taken away, then the driver stopped and started on its
# controller; a driver alone connects only where it is not yet bound.
parse fs0:\devices.sfo DevicesInfo 2 -i 12 >v child
disconnect %controller% %fixture% %child%
devtree %controller%
reconnect %controller% %fixture%
devtree %controller%
connect %fixture%
# A second copy, not connected; then the first goes after a "no" and a "yes".
load -nc fs0:\Driver1Fixture.efi
unload %fixture%
echo lasterror %lasterror%
unload %fixture%
echo lasterror %lasterror%
# The handles of the first copy are gone; devtree still shows all after them.
devtree
connect -r
devtree
drivers -sfo > fs0:\drivers.sfo
parse fs0:\drivers.sfo DriversInfo 2 -i 7 >v fixture
unload -n -v %fixture%
drivers
unload %fixture%
unload
unload 1 2
unload zz
