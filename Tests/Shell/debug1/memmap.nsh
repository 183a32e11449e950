memmap
memmap -sfo
memmap extra
