fs1:
ls
type "A Long Name.txt"
cp EFI\big.bin copy.bin
mkdir "New Folder"
cp "A Long Name.txt" "New Folder\Another long name.txt"
rm old.txt
ls -r
vol fs1 -n BOOTDISK >a fs0:\vol.txt
