@echo -off
# A comment line.
echo one # a trailing comment
echo two ^# is not a comment
   # an indented comment
echo three ^#^# two escaped
:label
echo four after a label
^:notalabel
  :indented-label
echo five
