# comp of equal files, of files with several differences, of a file and a
# shorter prefix of it, and its refusals.
fs0:
comp same1.txt same2.txt
comp diff1.bin diff2.bin
comp -n 1 diff1.bin diff2.bin
comp -s 8 diff1.bin diff2.bin
comp first1.bin first2.bin
comp long.bin prefix.bin
comp prefix.bin long.bin
comp zeros.bin prefix.bin
comp empty.bin empty.bin
comp -n 0 diff1.bin diff2.bin
comp -n x diff1.bin diff2.bin
comp diff1.bin diff2.bin -s
comp missing.bin alsomissing.bin
comp same1.txt
comp a b c
