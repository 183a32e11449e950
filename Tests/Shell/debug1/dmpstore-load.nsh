# Delete the test vendor's variables; damaged save files set nothing; the
# good one sets them back.
dmpstore -guid C0FFEE00-1234-4A5B-9C6D-00112233AABB -d
dmpstore -guid C0FFEE00-1234-4A5B-9C6D-00112233AABB
dmpstore -guid C0FFEE00-1234-4A5B-9C6D-00112233AABB -l fs0:\flipped.bin
dmpstore -guid C0FFEE00-1234-4A5B-9C6D-00112233AABB -l fs0:\short.bin
dmpstore -guid C0FFEE00-1234-4A5B-9C6D-00112233AABB -l fs0:\huge.bin
dmpstore -guid C0FFEE00-1234-4A5B-9C6D-00112233AABB -l fs0:\unterminated.bin
dmpstore -guid C0FFEE00-1234-4A5B-9C6D-00112233AABB -l fs0:\missing.bin
dmpstore -guid C0FFEE00-1234-4A5B-9C6D-00112233AABB -l fs0:\folder
dmpstore -guid C0FFEE00-1234-4A5B-9C6D-00112233AABB
dmpstore -guid C0FFEE00-1234-4A5B-9C6D-00112233AABB -l fs0:\save.bin
dmpstore -guid C0FFEE00-1234-4A5B-9C6D-00112233AABB -d -sfo
dmpstore -all -l fs0:\save.bin
dmpstore G* -guid C0FFEE00-1234-4A5B-9C6D-00112233AABB
