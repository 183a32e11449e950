@echo -off
# Shells that a script starts count what the Shells around them run. One
# script runs here: the nested Shell's script that starts itself stops one
# level sooner.
fs0:\Shell.efi -nomap -noversion -exit fs0:\recurse.nsh x
# One pipe runs here: the nested Shell's line of as many pipes as may run at
# once runs none of its sides.
echo x | fs0:\Shell.efi -nomap -noversion -exit fs0:\pipes.nsh
# Each Shell starts one more, up to twelve; the one past as many images as
# may run at once is not loaded.
fs0:\nestimage.nsh x
