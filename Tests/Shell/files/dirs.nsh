@echo -off
# cd: showing, going down and up, to the root, other file systems and files.
fs0:
cd
cd ..
cd
cd docs\deep
cd
cd ..\..
cd \docs
cd
cd "deep"
cd
cd \
cd fs0:
cd
cd fs1:\
cd a.txt
cd nosuch
cd a b
echo cd %lasterror%

# mkdir: nested, existing, and a list that stops at an existing name.
mkdir made made\inner
mkdir made\inner
echo mkdir %lasterror%
mkdir one made two
echo mkdir %lasterror%

# attrib: each bit set and cleared, conflicts and missing names.
attrib a.txt
attrib +r a.txt
attrib a.txt
attrib -r +h a.txt
attrib a.txt
attrib +s +a a.txt
attrib a.txt
attrib -s -h -a a.txt
attrib a.txt
attrib +a a.txt
attrib +h -h a.txt
attrib +a
attrib nosuch a.txt
echo attrib %lasterror%
attrib +r nosuch tools\ro.txt
echo attrib %lasterror%
attrib tools\*.txt

# rm: a read-only file, a tree agreed to, a quiet tree,
# a name that matches nothing, volume roots and the current directory.
rm tools\ro.txt
echo rm %lasterror%
rm made
echo rm %lasterror%
attrib +r docs\deep\note.txt
rm -q docs
echo rm %lasterror%
attrib -r docs\deep\note.txt
rm -q docs
echo rm %lasterror%
rm a.txt nosuch
echo rm %lasterror%
rm fs0:\
rm fs0:
cd tools
rm fs0:\tools
rm .
cd \

# vol: the label read, set, refused and deleted, another volume, a file's
# volume, and a read-only volume.
vol
vol fs0 -n work.1
vol fs0:\tools\readme.txt
vol -n abcdefghijk
vol -n abcdefghijkl
vol -n "a b"
vol -n a:b
vol -n
vol fs0 -d -n x
vol fs0 -d
vol fs1:
vol fs2: -n RO
echo vol %lasterror%
vol fs2: -d
echo vol %lasterror%
vol fs0 fs1

# The subtree question answered no ends the script with its status.
mkdir made made\inner
rm made
echo not reached
