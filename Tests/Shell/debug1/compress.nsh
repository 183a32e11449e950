# Files into the compressed format and back, over older longer files; the
# refusals.
fs0:
eficompress text.txt text.z
eficompress image.efi image.z
eficompress noise.bin noise.z
eficompress run.bin run.z
eficompress empty.bin empty.z
efidecompress text.z text.back
efidecompress image.z image.back
efidecompress noise.z noise.back
efidecompress run.z run.back
efidecompress empty.z empty.back
efidecompress text.txt plain.back
eficompress folder out.z
eficompress text.txt folder
efidecompress folder folder
eficompress missing.txt out.z
efidecompress missing.z out.bin
eficompress text.txt
eficompress a b c
efidecompress text.z
eficompress -x text.txt out.z
