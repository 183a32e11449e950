# Blocks of a disk image; the refusals.
dblk blk0 2
dblk fs0:
dblk blk0 7F 2
dblk blk0 0 0
dblk nosuch:
dblk blk0 zz
dblk
dblk a b c d
