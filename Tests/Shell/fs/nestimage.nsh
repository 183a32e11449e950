@echo -off
# Starts a Shell that runs this script again, one more x each time.
echo Shell %1
if %1 == xxxxxxxxxxxx then
  exit /b 0
endif
fs0:\Shell.efi -nomap -noversion -exit fs0:\nestimage.nsh %1x
