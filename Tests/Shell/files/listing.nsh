@echo -off
# ls: the listing with totals, patterns, -r, the -a filters and -sfo.
fs0:
vol -n LIST > NUL
attrib +h tools\readme.txt
attrib +s +h +r tools\go.NSH
attrib +r tools\ro.txt
ls tools
ls tools\*.efi
ls tools\*.nsh
ls -a tools
ls -ah tools
ls -ahr tools
ls -ad tools
ls -aasdhr tools
ls -ax tools
ls tools\*.zip
echo ls %lasterror%
ls -r docs
ls -r docs\*.txt
ls -r docs\*.zip
ls -sfo docs\deep\note.txt
ls -sfo -r docs | parse FileInfo 2
ls -sfo docs\deep | parse VolumeInfo 4
cd docs
ls
ls a b
