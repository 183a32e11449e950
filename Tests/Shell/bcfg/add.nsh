@echo -off
# Options added, moved, removed and changed, a hot key, driver options.
bcfg boot dump
bcfg boot add 5 fs0:\efi\app.efi "App"
bcfg boot add 0 fs0:\efi\app.efi First
bcfg boot mv 0 2
bcfg boot rm 1
bcfg boot mod 0 Renamed
bcfg boot -opt 1 ^"Hi^"
bcfg boot -opt 2 0x40000200 0 0x42
bcfg driver add 0 fs0:\efi\app.efi Drv
bcfg driver add 0 fs0:\efi\app.efi Drv2
bcfg boot dump -v
bcfg driver dump
