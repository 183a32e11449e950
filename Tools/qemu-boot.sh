#!/usr/bin/env bash
# Boots a firmware image in QEMU (TCG) and prints its debug log.
#
#   Tools/qemu-boot.sh [options] [IMAGE]
#
#   IMAGE                  the -bios image (default build/firmware/QemuPkg/Firmware.fd)
#   --machine pc|q35       the machine type (default q35)
#   --memory SIZE          RAM, as QEMU's -m takes it: 512M, 5G (default 512M)
#   --max-ram-below-4g SIZE  at most this much of it below 4 GiB, the rest above
#   --cpus N               processors (default 1)
#   --s3 on|off            whether the machine offers S3 (default on)
#   --fw-cfg NAME=FILE     a file of the firmware configuration device (repeatable)
#   --time-limit SECONDS   the longest the run may take (default 30)
#   --log FILE             keep the debug log (port 0x402) in FILE
#   --serial FILE          keep the serial port's text (exception dumps) in FILE
#   --accel tcg|kvm        the accelerator (default tcg)
#   --wake                 wake the machine when it goes to sleep (S3): once
#                          the debug log says "QemuDxeLoader: suspending to
#                          S3", QEMU's monitor command system_wakeup, until
#                          the machine runs again
#
# The run normally ends when the DXE loader writes its code to the debug-exit
# device (or, after a resume from S3, the operating system's waking vector
# of the S3 test writes its own). The script ends it itself as soon as the debug log shows an
# assertion or the serial port an exception dump (the code then waits for
# ever), and when the time limit passes. The debug log goes to standard
# output, the serial port's text after it when there is any, and one line
# on standard error says how the run ended. Exit status: 0 handed off to the
# DXE loader or reached the waking vector, 1 an assertion, 2 an exception, 3 the time limit, 4 QEMU ended
# otherwise (a reset, a triple fault, an error of its own), 64 a wrong
# command line.
set -uo pipefail
Root=$(cd "$(dirname "$0")/.." && pwd)

Image=$Root/build/firmware/QemuPkg/Firmware.fd
Machine=q35
Memory=512M
LowMemory=
Cpus=1
S3=on
TimeLimit=30
Log=
Serial=
Accel=tcg
Wake=
FwCfg=()

Usage() {
  echo "qemu-boot: $1" >&2
  echo "usage: Tools/qemu-boot.sh [--machine pc|q35] [--memory SIZE] [--max-ram-below-4g SIZE] [--cpus N] [--s3 on|off]" \
       "[--fw-cfg NAME=FILE]... [--time-limit SECONDS] [--log FILE] [--serial FILE] [--accel tcg|kvm] [--wake] [IMAGE]" >&2
  exit 64
}

while [[ $# -gt 0 ]]; do
  case $1 in
    --machine) [[ $# -ge 2 && $2 =~ ^(pc|q35)$ ]] || Usage "--machine takes pc or q35"; Machine=$2; shift 2 ;;
    --memory) [[ $# -ge 2 && $2 =~ ^[0-9]+[MG]$ ]] || Usage "--memory takes a size such as 512M or 5G"; Memory=$2; shift 2 ;;
    --max-ram-below-4g) [[ $# -ge 2 && $2 =~ ^[0-9]+[MG]$ ]] || Usage "--max-ram-below-4g takes a size such as 1G"
      LowMemory=$2; shift 2 ;;
    --cpus) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || Usage "--cpus takes a count"; Cpus=$2; shift 2 ;;
    --s3) [[ $# -ge 2 && $2 =~ ^(on|off)$ ]] || Usage "--s3 takes on or off"; S3=$2; shift 2 ;;
    --fw-cfg)
      # QEMU reads the option's commas as separators: a name or path with one
      # cannot be passed through.
      [[ $# -ge 2 && $2 =~ ^[^=,]+=[^,]+$ ]] || Usage "--fw-cfg takes NAME=FILE (without commas)"
      [[ -f ${2#*=} ]] || Usage "no such file: ${2#*=}"
      FwCfg+=(-fw_cfg "name=${2%%=*},file=${2#*=}"); shift 2 ;;
    --time-limit) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || Usage "--time-limit takes seconds"; TimeLimit=$2; shift 2 ;;
    --log) [[ $# -ge 2 ]] || Usage "--log takes a file"; Log=$2; shift 2 ;;
    --serial) [[ $# -ge 2 ]] || Usage "--serial takes a file"; Serial=$2; shift 2 ;;
    --accel) [[ $# -ge 2 && $2 =~ ^(tcg|kvm)$ ]] || Usage "--accel takes tcg or kvm"; Accel=$2; shift 2 ;;
    --wake) Wake=1; shift ;;
    -*) Usage "unknown option $1" ;;
    *) Image=$1; shift ;;
  esac
done
[[ -f $Image ]] || Usage "no such image: $Image"
command -v qemu-system-x86_64 >/dev/null || { echo "qemu-boot: qemu-system-x86_64 is not installed" >&2; exit 4; }

Work=$(mktemp -d "${TMPDIR:-/tmp}/qemu-boot.XXXXXX")
Pid=
Reader=
Cleanup() {
  if [[ -n $Pid ]]; then
    kill "$Pid" 2>/dev/null
    wait "$Pid" 2>/dev/null
  fi
  if [[ -n $Reader ]]; then
    kill "$Reader" 2>/dev/null
    wait "$Reader" 2>/dev/null
  fi
  rm -rf "$Work"
}
trap Cleanup EXIT
trap 'exit 130' INT TERM
[[ -n $Log ]] || Log=$Work/debug.log
[[ -n $Serial ]] || Serial=$Work/serial.log
: >"$Log"
: >"$Serial"

if [[ $Machine == pc ]]; then
  PowerManagement=PIIX4_PM
else
  PowerManagement=ICH9-LPC
fi
DisableS3=1
[[ $S3 == on ]] && DisableS3=0
MachineOption=$Machine
[[ -n $LowMemory ]] && MachineOption+=",max-ram-below-4g=$LowMemory"
# The monitor, for the wake: commands into monitor.in, answers out of
# monitor.out (read away, so that QEMU never waits on a full pipe).
Monitor=()
if [[ -n $Wake ]]; then
  mkfifo "$Work/monitor.in" "$Work/monitor.out"
  Monitor=(-chardev "pipe,id=monitor,path=$Work/monitor" -mon chardev=monitor,mode=readline)
fi

qemu-system-x86_64 -machine "$MachineOption" -accel "$Accel" -nodefaults -display none -no-reboot \
  -m "$Memory" -smp "$Cpus" -bios "$Image" \
  -chardev "file,id=debugcon,path=$Log" -device isa-debugcon,iobase=0x402,chardev=debugcon \
  -chardev "file,id=serial,path=$Serial" -serial chardev:serial \
  -device isa-debug-exit,iobase=0x501,iosize=1 \
  -global "$PowerManagement.disable_s3=$DisableS3" \
  "${Monitor[@]}" "${FwCfg[@]}" 2>"$Work/qemu.err" &
Pid=$!
if [[ -n $Wake ]]; then
  # Opened for reading and writing, neither end waits for QEMU.
  cat <>"$Work/monitor.out" >"$Work/monitor.log" &
  Reader=$!
  exec 3<>"$Work/monitor.in"
fi

# Wakes a sleeping machine: after the DXE loader's line, system_wakeup until
# the log grows again (the command is refused while the machine still runs).
AsleepAt=
Awake=
WakeIfAsleep() {
  [[ -n $Wake && -z $Awake ]] || return 0
  if [[ -z $AsleepAt ]]; then
    grep -q "^QemuDxeLoader: suspending to S3" "$Log" || return 0
    AsleepAt=$(stat -c %s "$Log")
  fi
  if [[ $(stat -c %s "$Log") -gt $AsleepAt ]]; then
    Awake=1
  else
    echo system_wakeup >&3
  fi
}

# Waits a moment for a dump in progress to be complete, then ends QEMU.
Stop() {
  local Size=-1
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    local Now
    Now=$(($(stat -c %s "$Log") + $(stat -c %s "$Serial")))
    [[ $Now -eq $Size ]] && break
    Size=$Now
    sleep 0.1
  done
  kill "$Pid" 2>/dev/null
  wait "$Pid" 2>/dev/null
  Pid=
}

Ending=
Status=
Deadline=$((SECONDS + TimeLimit))
while :; do
  if ! kill -0 "$Pid" 2>/dev/null; then
    wait "$Pid"
    Code=$?
    Pid=
    # The debug-exit device: a write of V ends QEMU with 2V + 1; the DXE
    # loader writes 0x10.
    if [[ $Code -eq 33 ]]; then
      Ending="the run ended through the debug-exit device"; Status=0
    elif [[ $Code -eq 35 ]]; then
      Ending="the run ended at the operating system's waking vector, through the debug-exit device"; Status=0
    elif [[ $Code -eq 0 ]]; then
      Ending="the machine reset or shut down (a triple fault ends so too)"; Status=4
    else
      Ending="QEMU ended with status $Code: $(head -c 500 "$Work/qemu.err")"; Status=4
    fi
    break
  fi
  if grep -q "^ASSERT" "$Log"; then
    Stop
    Ending="an assertion failed: $(grep -m1 "^ASSERT" "$Log" | tr -d '\r')"; Status=1
    break
  fi
  if grep -q "^!!!! .* Exception" "$Serial"; then
    Stop
    Ending="an exception: $(grep -m1 "^!!!! .* Exception" "$Serial" | tr -d '\r')"; Status=2
    break
  fi
  WakeIfAsleep
  if [[ $SECONDS -ge $Deadline ]]; then
    Stop
    Ending="the time limit of ${TimeLimit}s passed"; Status=3
    break
  fi
  sleep 0.05
done

cat "$Log"
if [[ -s $Serial ]]; then
  echo "--- serial port"
  cat "$Serial"
fi
echo "qemu-boot: $Ending" >&2
exit "$Status"
