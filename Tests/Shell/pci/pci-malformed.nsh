# Capability lists that loop, are unaligned or run past the space.
pci 2 0 -i
pci 2 1 -i
pci 2 2 -i
pci 2 3 -i
echo %lasterror%
pci 2 2 -i -ec e
