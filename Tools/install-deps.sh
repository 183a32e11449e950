#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need that this
# machine lacks; does nothing when everything is there.
set -euo pipefail

Packages=(clang lld llvm g++ ninja-build cmake libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev dash efitools uefitool-cli lhasa pciutils dmidecode)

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
"${Sudo[@]}" apt-get install -y -q --no-install-recommends "${Missing[@]}"
