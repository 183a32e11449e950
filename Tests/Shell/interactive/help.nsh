@echo -off
# Manual pages of built-in commands, of a .man file, selected sections.
fs0:
help echo
help tool
help tool -usage
help set -usage
help map -section EXAMPLES
help goto -verbose
help nosuchcommand
echo lasterror %lasterror%
help special
help ec*
help
