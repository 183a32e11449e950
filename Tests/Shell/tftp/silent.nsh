fs0:
echo -- a server that does not answer, and a destination the loopback refuses
tftp -r %1 -t 1 -c 2 127.0.0.1 small.txt
echo lasterror %lasterror%
tftp -t 1 -c 1 10.1.2.3 small.txt
