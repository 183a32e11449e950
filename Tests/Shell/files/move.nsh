@echo -off
# Renames within fs0, and moves to fs1 by copy and delete.
fs0:
mv a.txt b.txt
mv b.txt docs
mv docs\b.txt fs1:\
mv docs\deep fs1:\
mv tools\readme.txt renamed.txt
echo mv %lasterror%

# Refusals: the current directory, a directory into itself, read-only
# items, several sources onto one file, names that match nothing.
mkdir sub
cd sub
mv fs0:\sub fs1:\
cd \
mv docs docs\sub
mv sub sub
attrib +r tools\ro.txt
mv tools\r* fs1:\
mv tools\page.bin tools\ro.txt
mv tools\*.bin fs1:\b.txt
mv nosuch fs1:\
echo mv %lasterror%

# The overwrite question: y to a move too large for fs1 (nothing changes),
# y to a move that fits, and n.
mv tools\big.bin fs1:\b.txt
echo mv %lasterror%
echo copied > fs1:\over.txt
mv tools\go.NSH fs1:\over.txt
mv tools\page.bin fs1:\b.txt
echo mv %lasterror%
ls -a fs1:\
