@echo -off
# The mappings of two folders and two disks.
fs0:
map
map -v
map -v fs0
map -c
map -f
map -t hd
map -t hd,cd
map -t HD
map -sfo
map f*
map nosuchname
map -d fs1
map -d fs1:
map
map -r
map -u
map first fs0:
map first
map fi-rst fs0:
map first fs0
map -d first: -v
map -d
map a b c
