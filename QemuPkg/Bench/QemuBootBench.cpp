// The PEI phase's cost on an emulated machine: QEMU (TCG, 4 processors)
// booting the firmware image from the reset vector to the DXE loader's hand-off,
// with the application processors started and the MTRRs set, against a bare
// image that only reaches long mode and exits (the floor: QEMU's own start
// and end and the way to long mode), in one run. Reported: both times and
// the guest work above the floor (the aim is under 0.12 s); each the median
// of five runs after an untimed warm-up run. Every run must end through the
// debug-exit device.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

constexpr int kRepetitions = 5;

// Boots Image on a TCG machine of Cpus processors; the wall-clock seconds
// to QEMU's end, or a negative value when the run did not end through the
// debug-exit device with the DXE loader's code (0x10: status 33).
double TimeBoot(const std::string &Image, int Cpus) {
  std::vector<std::string> Arguments = {"qemu-system-x86_64", "-machine", "q35",        "-accel", "tcg",
                                        "-nodefaults",        "-display", "none",       "-no-reboot",
                                        "-m",                 "512M",     "-smp",       std::to_string(Cpus),
                                        "-bios",              Image,      "-device",    "isa-debug-exit,iobase=0x501,iosize=1"};
  const auto Start = std::chrono::steady_clock::now();
  pid_t Child = ::fork();
  if (Child == 0) {
    std::FILE *Null = std::fopen("/dev/null", "r+");
    ::dup2(::fileno(Null), 0);
    ::dup2(::fileno(Null), 1);
    ::dup2(::fileno(Null), 2);
    std::vector<char *> Argv;
    for (auto &Each : Arguments) {
      Argv.push_back(Each.data());
    }
    Argv.push_back(nullptr);
    ::execvp(Argv[0], Argv.data());
    ::_exit(127);
  }
  int Raw = 0;
  ::waitpid(Child, &Raw, 0);
  const auto End = std::chrono::steady_clock::now();
  if (!WIFEXITED(Raw) || WEXITSTATUS(Raw) != 33) {
    return -1;
  }
  return std::chrono::duration<double>(End - Start).count();
}

double Median(std::vector<double> Times) {
  std::sort(Times.begin(), Times.end());
  return Times[Times.size() / 2];
}

void ResetToHandOffAgainstTheFloor(benchmark::State &State) {
  const std::string Boot = QEMU_BOOT_IMAGE;
  const std::string Floor = QEMU_FLOOR_IMAGE;
  if (TimeBoot(Boot, 4) < 0 || TimeBoot(Floor, 4) < 0) {  // warm-up, and both must reach their end
    State.SkipWithError("a boot did not end through the debug-exit device");
    return;
  }
  for (auto _ : State) {
    std::vector<double> BootTimes, FloorTimes;
    for (int Run = 0; Run < kRepetitions; Run++) {
      FloorTimes.push_back(TimeBoot(Floor, 4));
      BootTimes.push_back(TimeBoot(Boot, 4));
    }
    if (std::min(*std::min_element(BootTimes.begin(), BootTimes.end()),
                 *std::min_element(FloorTimes.begin(), FloorTimes.end())) < 0) {
      State.SkipWithError("a boot did not end through the debug-exit device");
      return;
    }
    const double BootMedian = Median(BootTimes);
    const double FloorMedian = Median(FloorTimes);
    State.SetIterationTime(BootMedian);
    State.counters["boot_s"] = BootMedian;
    State.counters["floor_s"] = FloorMedian;
    State.counters["above_floor_s"] = BootMedian - FloorMedian;
    State.counters["aim_above_floor_s"] = 0.12;
  }
}
BENCHMARK(ResetToHandOffAgainstTheFloor)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
