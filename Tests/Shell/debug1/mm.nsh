# mm in a script: the machine memory at 10000000, ports, PCI and PCI Express
# configuration space, memory-mapped I/O; the refusals. dmem and mem of the
# same memory.
mm 10000000 -w 4 12345678
mm 10000000 -w 4
mm 10000000
mm 10000002 -w 2
mm 10000008 -w 8 0123456789ABCDEF
mm 10000008 -w 8
dmem 10000000 10
mem 10000000 20
mm 402 -io
mm 0 -pci -w 4
mm 1F0200 -pci -w 2
mm 1F02000 -pcie -w 2
mm 1F02100 -pcie -w 4
mm 1F2000 -pcie -w 2
mm 80000000 -mmio -w 4
mm 100000000 -pci
dmem 10000000 10 -mmio
mm 10000001 -w 2
mm 10000000 -w 3
mm 10000000 -w
mm 10000000 1FF
mm 10000000 -w 2 10000
mm zz
mm FFFF -io -w 2
mm 10000 -io
mm 10000000 -mem -io
mm 1 2 3
mm
dmem zz
dmem 1 2 3
