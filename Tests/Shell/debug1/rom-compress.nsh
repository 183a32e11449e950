fs0:
eficompress probe.efi probe.z
