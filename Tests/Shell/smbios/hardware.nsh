# Every structure, field by field.
smbiosview
