dblk blk0 0 11
