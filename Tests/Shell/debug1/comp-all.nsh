fs0:
comp -n all many1.bin many2.bin
