# Variables of a test vendor, listed, saved over a longer old file, and the
# refusals that come before anything is read.
setvar Alpha -guid C0FFEE00-1234-4A5B-9C6D-00112233AABB -nv -bs =0x01
setvar Beta -guid C0FFEE00-1234-4A5B-9C6D-00112233AABB -nv -rt =H00112233445566778899AABBCCDDEEFF0011 =Sxyz
setvar Gamma -guid C0FFEE00-1234-4A5B-9C6D-00112233AABB -nv -bs =L0123456789
setvar Other -guid C0FFEE00-1234-4A5B-9C6D-00112233AABB -bs =0x55
dmpstore -guid C0FFEE00-1234-4A5B-9C6D-00112233AABB
dmpstore -guid C0FFEE00-1234-4A5B-9C6D-00112233AABB -sfo
dmpstore B* -guid C0FFEE00-1234-4A5B-9C6D-00112233AABB
dmpstore -all -guid C0FFEE00-1234-4A5B-9C6D-00112233AABB
dmpstore -s fs0:\save.bin -l fs0:\save.bin
dmpstore -d -l fs0:\save.bin
dmpstore -sfo -s fs0:\save.bin
dmpstore -guid C0FFEE00-1234
dmpstore -guid {C0FFEE00-1234-4A5B-9C6D-00112233AABB}
dmpstore Nothing*
dmpstore Nothing* -guid C0FFEE00-1234-4A5B-9C6D-00112233AABB -sfo
dmpstore -s
dmpstore -s fs0:\folder
dmpstore -x
dmpstore a b
dmpstore -guid C0FFEE00-1234-4A5B-9C6D-00112233AABB -s fs0:\save.bin
