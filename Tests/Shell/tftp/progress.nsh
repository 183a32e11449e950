fs0:
tftp -r %1 127.0.0.1 dir/large.bin
