# Option ROM files: a legacy image then a UEFI driver, a compressed UEFI
# driver, without connecting, a file that is no option ROM; the refusals.
fs0:
loadpcirom plain.rom
loadpcirom compressed.rom
loadpcirom -nc plain.rom
loadpcirom bad.rom
loadpcirom missing*.rom
loadpcirom
