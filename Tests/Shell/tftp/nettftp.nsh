fs0:
echo -- files of several sizes, with the default block size
tftp -r %1 127.0.0.1 small.txt
echo lasterror %lasterror%
tftp -r %1 127.0.0.1 block.bin
tftp -r %1 127.0.0.1 empty.bin
tftp -r %1 127.0.0.1 dir/large.bin
echo -- a large block size, and one lowered to what a frame carries
tftp -r %1 -s 1468 127.0.0.1 dir/large.bin large1468.bin
tftp -r %1 -s 8192 127.0.0.1 dir/large.bin large8192.bin
echo -- an existing file is replaced
tftp -r %1 127.0.0.1 small.txt old.txt
echo -- a missing file
tftp -r %1 127.0.0.1 nosuch.bin
echo lasterror %lasterror%
echo -- argument errors
tftp 127.0.0.1
tftp 127.0.0.1 a b c
tftp -t 0 127.0.0.1 small.txt
tftp -s 7 127.0.0.1 small.txt
tftp -s 65465 127.0.0.1 small.txt
tftp -r 65536 127.0.0.1 small.txt
tftp -x 127.0.0.1 small.txt
tftp 127.0.0 small.txt
echo lasterror %lasterror%
tftp -i eth5 -r %1 127.0.0.1 small.txt
echo lasterror %lasterror%
