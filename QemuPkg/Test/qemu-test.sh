#!/usr/bin/env bash
# One QEMU boot of a test: runs Tools/qemu-boot.sh and checks how the run
# ended, and what the DXE loader wrote (from its first line to its last)
# against an expected file.
#
#   qemu-test.sh --status N [--ending TEXT] [--expect FILE] [--expect-lines PREFIX FILE]
#                [--hostvm HOSTVM VOLUME [--hostvm-option ARG]... [--hostvm-last]] -- QEMU-BOOT-ARGS...
#
#   --status N     qemu-boot.sh's exit status
#   --ending TEXT  text that its last line (on standard error) holds
#   --expect FILE  the DXE loader's text, lines ending in \n (written anew
#                  when QEMU_TEST_UPDATE is set and the status is right)
#   --expect-lines PREFIX FILE  the debug log's lines that begin with PREFIX
#   --hostvm       also boots VOLUME, the same boot volume in the host
#                  flavour, under hostvm boot with the DXE loader module in
#                  place of hostvm's own, and compares its HOB list,
#                  configuration values and processor count with QEMU's
#   --hostvm-option ARG  an option of hostvm boot that makes its machine the
#                  same as QEMU's (such as --cpus 4: two options)
#   --hostvm-last  compare only the DXE loader's last text of the QEMU run
#                  (the resume's, in the S3 test) with hostvm's
set -uo pipefail
Root=$(cd "$(dirname "$0")/../.." && pwd)

Status=
Ending=
Expect=
LinePrefix=
LinesExpect=
Hostvm=
HostVolume=
HostOptions=()
HostLast=
while [[ $# -gt 0 ]]; do
  case $1 in
    --status) Status=$2; shift 2 ;;
    --ending) Ending=$2; shift 2 ;;
    --expect) Expect=$2; shift 2 ;;
    --expect-lines) LinePrefix=$2; LinesExpect=$3; shift 3 ;;
    --hostvm) Hostvm=$2; HostVolume=$3; shift 3 ;;
    --hostvm-option) HostOptions+=("$2"); shift 2 ;;
    --hostvm-last) HostLast=1; shift ;;
    --) shift; break ;;
    *) echo "qemu-test: unknown option $1" >&2; exit 2 ;;
  esac
done

Work=$(mktemp -d "${TMPDIR:-/tmp}/qemu-test.XXXXXX")
trap 'rm -rf "$Work"' EXIT

"$Root/Tools/qemu-boot.sh" "$@" >"$Work/out" 2>"$Work/err"
Got=$?
Failed=0
if [[ $Got -ne $Status ]]; then
  echo "qemu-test: qemu-boot.sh ended with status $Got, expected $Status" >&2
  Failed=1
fi
if [[ -n $Ending ]] && ! tail -n 1 "$Work/err" | grep -qF -- "$Ending"; then
  echo "qemu-test: the run's ending does not say: $Ending" >&2
  Failed=1
fi

# The DXE loader's text, without the carriage returns of the debug port; in
# the S3 test also its lines before the sleep, and everything from the
# resume on (the S3 module's, the executor's and the waking vector's lines).
LoaderText() {
  tr -d '\r' <"$1" | sed -n -e '/^QemuDxeLoader: the end of the PEI phase$/,/^QemuDxeLoader: done$/p' \
    -e '/^QemuDxeLoader: saving the state of an S3 sleep$/,/^QemuDxeLoader: suspending to S3$/p' \
    -e '/^QemuDxeLoader: resuming from S3$/,$p'
}
if [[ -n $Expect ]]; then
  LoaderText "$Work/out" >"$Work/loader"
  # QEMU_TEST_UPDATE=1 writes the text as the new expected file.
  if [[ -n ${QEMU_TEST_UPDATE:-} && $Got -eq $Status ]]; then
    cp "$Work/loader" "$Expect"
  fi
  if ! diff -u "$Expect" "$Work/loader" >"$Work/diff"; then
    echo "qemu-test: the DXE loader's text differs from $Expect:" >&2
    cat "$Work/diff" >&2
    Failed=1
  fi
fi
if [[ -n $LinesExpect ]]; then
  tr -d '\r' <"$Work/out" | awk -v Prefix="$LinePrefix" 'index($0, Prefix) == 1' >"$Work/lines"
  if ! diff -u "$LinesExpect" "$Work/lines" >"$Work/diff"; then
    echo "qemu-test: the lines that begin with '$LinePrefix' differ from $LinesExpect:" >&2
    cat "$Work/diff" >&2
    Failed=1
  fi
fi

# hostvm boot on the same volume. What only the machine decides is left out:
# the MTRRs QEMU's processors start with and the feature-control register
# (which TCG does not keep); the pages of the loaded images (the firmware
# flavour's loader gives each PEI module pages of permanent memory,
# boot-services code, where hostvm's loads shared objects outside the
# machine's memory), and with them where each HOB lies, the free range and
# the addresses of the pages allocated after them. The host flavour's
# volumes are larger and its DXE volume lies at 0x2000000: its lines are
# read as the firmware flavour's.
# The DXE loader's last text (with --hostvm-last), or all of it.
ComparedText() {
  if [[ -n $HostLast ]]; then
    LoaderText "$1" | sed -n '/^QemuDxeLoader: the end of the PEI phase$/,/^QemuDxeLoader: done$/p' |
      tac | sed '/^QemuDxeLoader: the end of the PEI phase$/q' | tac
  else
    LoaderText "$1"
  fi
}
HostComparable() {
  ComparedText "$1" | sed -E \
    -e '/^MTRRs:/,/^processors:/{/^processors:/!d}' \
    -e '/^feature control:/d' \
    -e 's/^0x[0-9A-F]{8} //' \
    -e 's/^(handoff: .*, memory 0x[0-9A-F]+-0x[0-9A-F]+), free .*/\1/' \
    -e '/^memory allocation: .* type 3 name 00000000-0000-0000-0000-000000000000$/d' \
    -e 's/^memory allocation: 0x[0-9A-F]+ (length .* name 00000000-0000-0000-0000-000000000000)$/memory allocation: \1/'
}
HostVolumesAsFirmware() {
  sed -E \
    -e 's/^firmware volume: 0x2000000 length 0x2000000$/firmware volume: 0x900000 length 0xA00000/' \
    -e 's/^memory allocation: length 0x2000000 type 4 /memory allocation: length 0xA00000 type 4 /' \
    -e 's/^memory allocation: length 0x1000000 type (4|10) /memory allocation: length 0xE0000 type \1 /'
}
if [[ -n $Hostvm ]]; then
  "$Hostvm" boot "$HostVolume" --no-dxe-loader "${HostOptions[@]}" --debug-log "$Work/host.log" >/dev/null 2>"$Work/host.err"
  HostStatus=$?
  # The DXE loader ends the host run by halting after its write to the
  # debug-exit port, which the host machine does not have.
  if [[ $HostStatus -ne 109 ]]; then
    echo "qemu-test: hostvm boot ended with status $HostStatus, expected 109 (halted):" >&2
    cat "$Work/host.err" >&2
    Failed=1
  fi
  if ! diff -u <(HostComparable "$Work/out") <(HostComparable "$Work/host.log" | HostVolumesAsFirmware) >"$Work/hostdiff"; then
    echo "qemu-test: hostvm boot's HOB list and values differ from QEMU's:" >&2
    cat "$Work/hostdiff" >&2
    Failed=1
  fi
fi

if [[ $Failed -ne 0 ]]; then
  echo "--- qemu-boot.sh's output" >&2
  cat "$Work/out" "$Work/err" >&2
fi
exit $Failed
