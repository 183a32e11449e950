fs0:
echo -- a server that does not give the size
tftp -r %1 127.0.0.1 small.txt
echo lasterror %lasterror%
