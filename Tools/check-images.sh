#!/usr/bin/env bash
# Tools/check-images.sh [FIRMWARE-BUILD-DIR [HOST-BUILD-DIR]]
# Runs the host-built ImageCheck on every image that the firmware build lists
# in images.txt (one path a line, optionally followed by the subsystem the
# image must have). Exits 1 when an image is refused.
set -euo pipefail
Root=$(cd "$(dirname "$0")/.." && pwd)
Firmware=${1:-$Root/build/firmware}
Host=${2:-$Root/build/host}
Checker=$Host/Tools/ImageCheck/ImageCheck
List=$Firmware/images.txt

if [[ ! -x $Checker ]]; then
  echo "check-images: $Checker is not built (cmake --preset host && cmake --build build/host)" >&2
  exit 2
fi
if [[ ! -f $List ]]; then
  echo "check-images: no $List (cmake --preset firmware && cmake --build build/firmware)" >&2
  exit 2
fi

Checked=0
Refused=0
while read -r Image Subsystem; do
  [[ -n $Image ]] || continue
  Arguments=()
  if [[ -n ${Subsystem:-} ]]; then
    Arguments=(--subsystem "$Subsystem")
  fi
  if ! "$Checker" "${Arguments[@]}" "$Image"; then
    Refused=$((Refused + 1))
  fi
  Checked=$((Checked + 1))
done <"$List"

if [[ $Checked -eq 0 ]]; then
  echo "check-images: $List lists no image" >&2
  exit 1
fi
if [[ $Refused -ne 0 ]]; then
  echo "check-images: $Refused of $Checked images refused" >&2
  exit 1
fi
echo "check-images: $Checked images accepted"
