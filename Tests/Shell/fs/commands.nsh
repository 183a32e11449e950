@echo -off
# echo, ver, type, parse and friends.
echo -5
echo a   b
echo
echo -off
echo
echo -on
echo
echo -off
ver
ver -s
ver -s -t
ver -terse -_pa
ver extra
type fs0:\data\ascii.txt
type fs0:\data\lf.txt
type fs0:\data\unicode.txt
type fs0:\data\raw.bin
type -a -u fs0:\data\ascii.txt
type fs0:\data
type fs0:\data\nosuch*.txt
echo lasterror=%lasterror%
parse fs0:\data\ls.sfo VolumeInfo 2
parse fs0:\data\ls.sfo FileInfo 3 -i 3
parse fs0:\data\ls.sfo FileInfo 2
parse fs0:\data\ls.sfo File 1
parse fs0:\data\ls.sfo VolumeInfo 2 -s 2
parse fs0:\data\ls.sfo FileInfo 2 -s 2
parse fs0:\data\ls.sfo VolumeInfo 7
parse fs0:\data\ls.sfo VolumeInfo 9
parse fs0:\data\ls.sfo VolumeInfo
parse fs0:\data\nosuch.sfo VolumeInfo 2
parse fs0:\data VolumeInfo 2
cls -sfo
cls 8
cls 1 16
stall 0x10
stall
getmtc extra
touch fs0:\data\nosuch.txt
