// The whole boot's time by phase: "hostvm boot" of the host firmware image
// from the reset vector to the Shell prompt (on the virtual clock, the Shell
// told to count down no seconds and to skip startup.nsh), split where the
// debug log and the console say that a phase has ended: the PEI phase (with
// hostvm's own start) up to the foundation's "DXE IPL Entry", the DXE phase's
// platform and the dispatch of its drivers up to hostvm's line that the boot
// manager starts, and the boot manager with the Shell's start up to the
// prompt. Beside it, in the same run, "hostvm shell" to the same prompt: the
// platform and the Shell alone, without PEI, DXE dispatch or boot manager.
// Each figure is the median of five runs after an untimed warm-up run.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRepetitions = 5;

// The lines that end the phases, and the prompt.
constexpr const char *kPeiEnd = "DXE IPL Entry";
constexpr const char *kDispatchEnd = "the boot manager starts\n";
constexpr const char *kPrompt = "Shell> ";

// When each phase of one run ended, in seconds from hostvm's start (negative
// when its marker never came), and whether the run ended well.
struct Timeline {
  double PeiEnd = -1, DispatchEnd = -1, Prompt = -1;
  bool Good = false;
};

// Runs hostvm with Arguments; its standard output and its debug log (the
// argument "@LOG@", replaced by a pipe) are read as they come, and the time
// each marker first appears in them is kept.
Timeline TimeRun(const std::vector<std::string> &Arguments) {
  int Out[2], Log[2];
  if (::pipe(Out) != 0 || ::pipe(Log) != 0) {
    return {};
  }
  const std::string LogPath = "/dev/fd/" + std::to_string(Log[1]);
  const auto Start = Clock::now();
  pid_t Child = ::fork();
  if (Child == 0) {
    std::FILE *Null = std::fopen("/dev/null", "r+");
    ::dup2(::fileno(Null), 0);
    ::dup2(Out[1], 1);
    ::dup2(::fileno(Null), 2);
    ::close(Out[0]);
    ::close(Log[0]);
    std::vector<std::string> Copy = Arguments;
    std::vector<char *> Argv{const_cast<char *>(HOSTVM)};
    for (auto &Each : Copy) {
      if (Each == "@LOG@") {
        Each = LogPath;
      }
      Argv.push_back(Each.data());
    }
    Argv.push_back(nullptr);
    ::execv(HOSTVM, Argv.data());
    ::_exit(127);
  }
  ::close(Out[1]);
  ::close(Log[1]);
  Timeline Times;
  std::string OutText, LogText;
  const auto Seconds = [&Start] { return std::chrono::duration<double>(Clock::now() - Start).count(); };
  pollfd Fds[2] = {{Out[0], POLLIN, 0}, {Log[0], POLLIN, 0}};
  int Open = 2;
  while (Open > 0 && ::poll(Fds, 2, -1) > 0) {
    for (int Index = 0; Index < 2; Index++) {
      if (Fds[Index].fd < 0 || Fds[Index].revents == 0) {
        continue;
      }
      char Buffer[4096];
      const ssize_t Got = ::read(Fds[Index].fd, Buffer, sizeof Buffer);
      if (Got <= 0) {
        ::close(Fds[Index].fd);
        Fds[Index].fd = -1;
        Open--;
        continue;
      }
      std::string &Text = Index == 0 ? OutText : LogText;
      Text.append(Buffer, static_cast<size_t>(Got));
      if (Times.PeiEnd < 0 && LogText.find(kPeiEnd) != std::string::npos) {
        Times.PeiEnd = Seconds();
      }
      if (Times.DispatchEnd < 0 && LogText.find(kDispatchEnd) != std::string::npos) {
        Times.DispatchEnd = Seconds();
      }
      if (Times.Prompt < 0 && OutText.find(kPrompt) != std::string::npos) {
        Times.Prompt = Seconds();
      }
    }
  }
  int Raw = 0;
  ::waitpid(Child, &Raw, 0);
  Times.Good = WIFEXITED(Raw) && WEXITSTATUS(Raw) == 0 && Times.Prompt >= 0;
  return Times;
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}

void ResetToShellPromptByPhase(benchmark::State &State) {
  const fs::path Folder = fs::temp_directory_path() / ("whole-boot-bench-" + std::to_string(::getpid()));
  fs::create_directories(Folder / "volume");
  std::ofstream(Folder / "exit.keys") << "exit\n";
  const std::string Keys = (Folder / "exit.keys").string();
  const std::string Volume = (Folder / "volume").string();
  const std::string Store = (Folder / "vars").string();
  // The store is made anew for each run, so that every boot is the first.
  const std::vector<std::string> Boot = {"boot", FIRMWARE_IMAGE, "--virtual-clock", "--fs", Volume, "--vars", Store,
                                         "--keys", Keys, "--debug-log", "@LOG@", "--", "-delay", "0", "-nostartup"};
  const std::vector<std::string> Shell = {"shell", "--virtual-clock", "--fs", Volume, "--keys", Keys,
                                          "--debug-log", "@LOG@", "--", "-nostartup"};
  const auto BootOnce = [&] {
    fs::remove(Store);
    return TimeRun(Boot);
  };
  const Timeline First = BootOnce();  // warm-up; every marker must come
  if (!First.Good || First.PeiEnd < 0 || First.DispatchEnd < 0 || !TimeRun(Shell).Good) {
    State.SkipWithError("a run did not reach the Shell prompt through every phase");
    fs::remove_all(Folder);
    return;
  }
  for (auto _ : State) {
    std::vector<double> Pei, Dispatch, ToPrompt, Total, Alone;
    for (int Run = 0; Run < kRepetitions; Run++) {
      const Timeline Times = BootOnce();
      const Timeline Floor = TimeRun(Shell);
      if (!Times.Good || Times.PeiEnd < 0 || Times.DispatchEnd < 0 || !Floor.Good) {
        State.SkipWithError("a run did not reach the Shell prompt through every phase");
        break;
      }
      Pei.push_back(Times.PeiEnd);
      Dispatch.push_back(Times.DispatchEnd - Times.PeiEnd);
      ToPrompt.push_back(Times.Prompt - Times.DispatchEnd);
      Total.push_back(Times.Prompt);
      Alone.push_back(Floor.Prompt);
    }
    if (Total.size() != kRepetitions) {
      break;
    }
    State.SetIterationTime(Median(Total));
    State.counters["pei_s"] = Median(Pei);
    State.counters["dxe_dispatch_s"] = Median(Dispatch);
    State.counters["boot_manager_to_prompt_s"] = Median(ToPrompt);
    State.counters["reset_to_prompt_s"] = Median(Total);
    State.counters["shell_alone_to_prompt_s"] = Median(Alone);
  }
  fs::remove_all(Folder);
}

}  // namespace

BENCHMARK(ResetToShellPromptByPhase)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
