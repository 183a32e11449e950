# The function list, then the argument errors.
pci
echo %lasterror%
pci 0
echo %lasterror%
pci 0 1 2 3
echo %lasterror%
pci 100 0
echo %lasterror%
pci 0 20
echo %lasterror%
pci 0 0 8
echo %lasterror%
pci g 0
echo %lasterror%
pci 0 0 -s
echo %lasterror%
pci 0 0 -s -ec
echo %lasterror%
pci 0 0 -s 1
echo %lasterror%
pci -x
echo %lasterror%
