@echo -off
# Option variables that lie about themselves, and arguments that are wrong.
bcfg boot dump -v
bcfg boot -opt 3 ^"x^"
bcfg boot -opt 5 fs0:\efi\other.efi
bcfg boot mod 4 New
bcfg boot -opt 0 fs0:\nosuch.bin
bcfg boot add 0 fs0:\nosuch.efi X
bcfg boot add 0 fs0:\efi\*.efi X
bcfg boot addh 0 0 X
bcfg boot addh 0 FFFF X
bcfg boot add 1g fs0:\efi\app.efi X
bcfg boot rm 6
bcfg boot mv 0 6
bcfg boot mv 1 1
bcfg boot rm 1 -v
bcfg boot frob
bcfg boot -opt 7 ^"x^"
bcfg boot -opt 0 0x40000200 0
bcfg driver -opt 0 0x200 0 0x42
bcfg boot add 3 app.efi
bcfg boot dump extra
bcfg BOOT DUMP
bcfg firmware dump
bcfg boot rm 1
bcfg boot addp 10 fs0:\efi\app.efi Partition
bcfg boot modp 0 fs0:\efi\other.efi
bcfg boot modf 5 fs0:\efi\app.efi
bcfg boot modf 1 fs0:\efi\app.efi
bcfg boot modp 0 fs0:\nosuch.efi
bcfg boot modh 0 FFFF
bcfg driver modh 0 0
bcfg boot -opt 10 ^"x^"
bcfg boot -opt 0x5 ^"x^"
bcfg boot dump
