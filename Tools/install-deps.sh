#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need that this
# machine lacks; does nothing when everything is there.
set -euo pipefail

# Everything without its recommended extras: qemu-system-x86 then brings the
# legacy BIOS and network ROMs it needs and no firmware for virtual machines.
Packages=(clang lld llvm g++ ninja-build cmake libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev dash efitools uefitool-cli lhasa pciutils dmidecode tftpd-hpa openssl libssl-dev osslsigncode qemu-system-x86 acpica-tools dosfstools mtools)

Missing=()
for Package in "${Packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$Package" 2>/dev/null | grep -q "install ok installed"; then
    Missing+=("$Package")
  fi
done
if [[ ${#Missing[@]} -eq 0 ]]; then
  exit 0
fi

Sudo=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: missing ${Missing[*]}, and neither root nor sudo to install them" >&2
    exit 1
  fi
  Sudo=(sudo)
fi
echo "install-deps: installing ${Missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${Sudo[@]}" apt-get update -q
# The TFTP server is started by the tests themselves, on a port of their own:
# its package's system service must not start (a policy-rc.d refuses it
# while the packages install) nor start at boot.
PolicyRcd=/usr/sbin/policy-rc.d
PolicyAdded=0
if [[ " ${Missing[*]} " == *" tftpd-hpa "* && ! -e $PolicyRcd ]]; then
  printf '#!/bin/sh\nexit 101\n' | "${Sudo[@]}" tee "$PolicyRcd" >/dev/null
  "${Sudo[@]}" chmod 755 "$PolicyRcd"
  PolicyAdded=1
fi
"${Sudo[@]}" apt-get install -y -q --no-install-recommends "${Missing[@]}"
if [[ $PolicyAdded -eq 1 ]]; then
  "${Sudo[@]}" rm -f "$PolicyRcd"
fi
if [[ " ${Missing[*]} " == *" tftpd-hpa "* ]]; then
  "${Sudo[@]}" update-rc.d tftpd-hpa disable >/dev/null 2>&1 || true
  if command -v systemctl >/dev/null && [[ -d /run/systemd/system ]]; then
    "${Sudo[@]}" systemctl disable --now tftpd-hpa >/dev/null 2>&1 || true
  fi
fi
