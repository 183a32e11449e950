@echo -off
# A script that starts itself: the depth is limited.
echo depth %1
fs0:\recurse.nsh %1x
