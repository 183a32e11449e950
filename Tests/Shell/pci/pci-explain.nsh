# An ordinary device, a root port and an endpoint read field by field.
pci 0 2 -i
pci 0 1c 0 -i
pci 1 0 0 -i
# An empty slot dumps all ones.
pci 0 1f 7 -i
echo %lasterror%
