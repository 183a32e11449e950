# The argument errors, then statistics, one type, one handle and a handle
# that does not exist; after -a every later run shows everything.
smbiosview -t 1 -s
echo %lasterror%
smbiosview extra
echo %lasterror%
smbiosview -t
echo %lasterror%
smbiosview -h
echo %lasterror%
smbiosview -s
smbiosview -t 1
smbiosview -h 0x200
smbiosview -h 0x999
echo %lasterror%
smbiosview -a
smbiosview -t 254
