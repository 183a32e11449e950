@echo -off
# cp in a script copies quietly: no progress lines, no questions, one
# "- [ok]" at the end of a copy that worked.
fs0:
mkdir fs1:\tree
cp -r docs fs1:\tree
cp tools\r*.txt fs1:\tree
cp -r docs fs1:\none
cp docs fs1:\tree
cp tools\r*.txt fs1:\single.txt
cp a.txt tools\r*
cp nosuch fs1:\
echo cp %lasterror%

# Onto itself, into itself, and into a parent of itself.
cp a.txt a.txt
cp a.txt fs0:\A.TXT
cp -r docs docs\deep
mkdir x x\x
cp -r x\x \
echo cp %lasterror%

# A read-only destination, a missing parent, a read-only volume.
attrib +r tools\ro.txt
cp a.txt tools\ro.txt
echo cp %lasterror%
cp a.txt nodir\a.txt
echo cp %lasterror%
cp fs2:\keep.txt fs1:\
cp a.txt fs2:\
echo cp %lasterror%

# One argument copies into the current directory.
fs1:
cp fs0:\a.txt
fs0:

# A copy larger than the free space is refused before the old target is
# touched; copies in chunks of 4096 bytes.
cp a.txt fs1:\big.bin
cp tools\big.bin fs1:\big.bin
echo cp %lasterror%
cp tools\page.bin fs1:\page.bin
cp tools\big.bin big2.bin
vol fs1:
ls fs1:\
