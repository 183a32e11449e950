#!/usr/bin/env bash
# Tools/run-main.sh [HOSTVM-ARGUMENTS...]
# The main job: builds the host flavour (installing what the machine lacks)
# and runs hostvm; without arguments it runs the base self-test image, whose
# debug-port text shows the formatter and the debug output at work.
set -euo pipefail
Root=$(cd "$(dirname "$0")/.." && pwd)
cd "$Root"

Tools/install-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host

Hostvm=build/host/HostPkg/Runner/hostvm
if [[ $# -eq 0 ]]; then
  set -- run build/host/Tests/Images/BaseSelfTest/BaseSelfTest.so
fi
if [[ -x $Hostvm ]]; then
  exec "$Hostvm" "$@"
fi

# Until the runner exists: the host tests that load and start the images.
echo "run-main: $Hostvm is not built yet; running the image loader's tests instead" >&2
exec ctest --test-dir build/host --output-on-failure -R HostLoaderTest
