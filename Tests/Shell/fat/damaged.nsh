fs1:
ls EFI
cp EFI\big.bin copy.bin
type "A Long Name.txt"
ls fs2:
