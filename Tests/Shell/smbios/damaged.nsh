# Structures that run past their table are not read: the walk ends before them.
smbiosview
echo %lasterror%
