@echo -off
# A script's standard-format output piped into parse.
fs0:
fs0:\sfo.nsh | parse Mappings 2
fs0:\sfo.nsh | parse Mappings 4
fs0:\sfo.nsh | parse Date 2 -s 2
# In ASCII, and through a second pipe.
fs0:\sfo.nsh |a parse Mappings 2
fs0:\sfo.nsh | parse Mappings 3 | parse x 1
echo last line
