@echo -off
# Output to files in UCS-2 (with the byte-order mark) and in ASCII, appended,
# to variables, to NUL and for standard error; the files' bytes are checked
# on the host after the run.
fs0:
echo first > out.txt
echo second >> out.txt
echo plain >a ascii.txt
echo more 1>>a ascii.txt
echo into a quoted name > "my file.txt"
echo nowhere > NUL
echo on the console 2> err.txt
echo word >v v1
echo v1 is %v1%
echo added >>v v1
echo v1 is %v1%
echo "a > b"
echo a>b
# A line whose redirection fails prints its error lines into the target
# that was already opened, and ends the script.
echo never > failed.txt <v nosuchvariable
echo not reached
