fs0:
echo -- the first interface has no link, the second downloads
tftp -r %1 127.0.0.1 block.bin
echo lasterror %lasterror%
