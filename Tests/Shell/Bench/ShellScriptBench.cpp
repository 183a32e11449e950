// The interpreter's speed on a loop: a script of 10,000 for iterations with
// set, if and echo > NUL run by "hostvm shell", against dash running the
// same loop as a POSIX script in the same run. Reported: both times and
// their ratio (the aim is within 3 times of dash); the cost of one iteration
// with 1,000 variables set against none (aim: within 3 times); the peak
// memory after 1,000, 10,000 and 100,000 iterations (aim: flat); the time
// from start to exit of an empty script against "dash -c true" (aim: within
// 2 times), and from the start of hostvm to the first prompt and out again.
// Times are medians of repetitions after an untimed warm-up run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kIterations = 10000;

// How one run of a program went: its wall-clock seconds (negative when it
// failed) and its peak resident memory in KiB.
struct RunResult {
  double Seconds;
  long PeakKiB;
};

// The argument vector of Program run with Arguments, for exec: pointers into
// the strings, which must outlive it.
std::vector<char *> ArgumentVector(const std::string &Program, const std::vector<std::string> &Arguments) {
  std::vector<char *> Argv{const_cast<char *>(Program.c_str())};
  for (const auto &Each : Arguments) {
    Argv.push_back(const_cast<char *>(Each.c_str()));
  }
  Argv.push_back(nullptr);
  return Argv;
}

// Runs Program with Arguments (standard input from /dev/null, the output
// thrown away). Both sides of every comparison start the same way, by
// posix_spawn and wait4, so neither pays for a copy of the benchmark's own
// address space. Its PeakKiB counts that address space too (see PeakRun).
RunResult Run(const std::string &Program, const std::vector<std::string> &Arguments) {
  std::vector<char *> Argv = ArgumentVector(Program, Arguments);
  posix_spawn_file_actions_t Actions;
  ::posix_spawn_file_actions_init(&Actions);
  for (int Descriptor : {0, 1, 2}) {
    ::posix_spawn_file_actions_addopen(&Actions, Descriptor, "/dev/null", Descriptor == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  const auto Start = std::chrono::steady_clock::now();
  pid_t Child = 0;
  const int Failed = ::posix_spawnp(&Child, Program.c_str(), &Actions, nullptr, Argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&Actions);
  if (Failed != 0) {
    return {-1, 0};
  }
  int Raw = 0;
  struct rusage Usage {};
  ::wait4(Child, &Raw, 0, &Usage);
  const auto End = std::chrono::steady_clock::now();
  if (!WIFEXITED(Raw) || WEXITSTATUS(Raw) != 0) {
    return {-1, 0};
  }
  return {std::chrono::duration<double>(End - Start).count(), Usage.ru_maxrss};
}

// The peak resident memory (KiB) of the address space a traced child has
// at its exit stop, from the kernel's own record of it; -1 when unreadable.
long HighWaterKiB(pid_t Child) {
  std::FILE *Status = std::fopen(("/proc/" + std::to_string(Child) + "/status").c_str(), "r");
  if (Status == nullptr) {
    return -1;
  }
  long KiB = -1;
  char Line[256];
  while (std::fgets(Line, sizeof Line, Status) != nullptr) {
    if (std::sscanf(Line, "VmHWM: %ld kB", &KiB) == 1) {
      break;
    }
  }
  std::fclose(Status);
  return KiB;
}

// Run for the peak memory: the peak wait4 reports counts the pages the
// child had before its exec as well, which it inherits from this process
// (a few MiB, more than dash uses), so the child is traced instead and the
// peak of its own address space read at its exit. PeakKiB is negative when
// the run failed or its peak could not be read.
RunResult PeakRun(const std::string &Program, const std::vector<std::string> &Arguments) {
  std::vector<char *> Argv = ArgumentVector(Program, Arguments);
  const auto Start = std::chrono::steady_clock::now();
  const pid_t Child = ::fork();
  if (Child < 0) {
    return {-1, -1};
  }
  if (Child == 0) {
    const int Null = ::open("/dev/null", O_RDWR);
    for (int Descriptor : {0, 1, 2}) {
      ::dup2(Null, Descriptor);
    }
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execvp(Program.c_str(), Argv.data());
    ::_exit(127);
  }
  long Peak = -1;
  bool Started = false;
  int Raw = 0;
  while (::waitpid(Child, &Raw, 0) == Child && WIFSTOPPED(Raw)) {
    int Forwarded = 0;
    if (!Started && WSTOPSIG(Raw) == SIGTRAP) {
      // Stopped after the exec: stop once more when it exits.
      Started = true;
      ::ptrace(PTRACE_SETOPTIONS, Child, nullptr, reinterpret_cast<void *>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
    } else if ((Raw >> 8) == (SIGTRAP | PTRACE_EVENT_EXIT << 8)) {
      Peak = HighWaterKiB(Child);
    } else {
      Forwarded = WSTOPSIG(Raw);  // the program's own signal, delivered
    }
    ::ptrace(PTRACE_CONT, Child, nullptr, reinterpret_cast<void *>(static_cast<intptr_t>(Forwarded)));
  }
  const auto End = std::chrono::steady_clock::now();
  if (!WIFEXITED(Raw) || WEXITSTATUS(Raw) != 0) {
    return {-1, -1};
  }
  return {std::chrono::duration<double>(End - Start).count(), Peak};
}

double TimeRun(const std::string &Program, const std::vector<std::string> &Arguments) {
  return Run(Program, Arguments).Seconds;
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}

// A script that sets Variables variables x1, x2 ..., then runs the loop
// Iterations times.
std::string LoopScript(int Variables, int Iterations) {
  std::string Script = "@echo -off\n";
  if (Variables > 0) {
    Script += "for %j run (1 " + std::to_string(Variables) + ")\n  set x%j %j\nendfor\n";
  }
  if (Iterations > 0) {
    Script += "for %i run (1 " + std::to_string(Iterations) + ")\n"
              "  set v %i\n"
              "  if %v% == 5000 then\n"
              "    echo half > NUL\n"
              "  endif\n"
              "  echo %i > NUL\n"
              "endfor\n";
  }
  return Script;
}

std::vector<std::string> ShellRunning(const fs::path &Folder, const std::string &Script) {
  return {"shell", "--fs", Folder.string(), "--", "-nomap", "-noversion", "-exit", "fs0:\\" + Script};
}

fs::path MakeFolder() {
  fs::path Folder = fs::temp_directory_path() / ("shell-bench-" + std::to_string(::getpid()));
  fs::create_directories(Folder);
  std::ofstream(Folder / "loop.nsh") << LoopScript(0, kIterations);
  std::ofstream(Folder / "loop.sh") << "i=1\n"
                                       "while [ $i -le " << kIterations << " ]; do\n"
                                       "  v=$i\n"
                                       "  if [ \"$v\" = 5000 ]; then\n"
                                       "    echo half > /dev/null\n"
                                       "  fi\n"
                                       "  echo $i > /dev/null\n"
                                       "  i=$((i+1))\n"
                                       "done\n";
  std::ofstream(Folder / "exit.keys") << "exit<ENTER>";
  std::ofstream(Folder / "empty.nsh");
  for (int Variables : {0, 1000}) {
    for (int Iterations : {0, kIterations}) {
      std::ofstream(Folder / ("vars" + std::to_string(Variables) + "-" + std::to_string(Iterations) + ".nsh"))
          << LoopScript(Variables, Iterations);
    }
  }
  for (int Iterations : {1000, 10000, 100000}) {
    std::ofstream(Folder / ("memory" + std::to_string(Iterations) + ".nsh")) << LoopScript(0, Iterations);
  }
  return Folder;
}

void LoopAgainstDash(benchmark::State &State) {
  const fs::path Folder = MakeFolder();
  const std::vector<std::string> ShellArguments = {"shell", "--fs", Folder.string(), "--", "-nomap", "-noversion",
                                                   "-exit", "fs0:\\loop.nsh"};
  TimeRun(HOSTVM, ShellArguments);  // warm-up: caches, page cache
  TimeRun("dash", {(Folder / "loop.sh").string()});
  for (auto _ : State) {
    const double Shell = TimeRun(HOSTVM, ShellArguments);
    const double Dash = TimeRun("dash", {(Folder / "loop.sh").string()});
    if (Shell < 0 || Dash < 0) {
      State.SkipWithError(Shell < 0 ? "hostvm shell failed" : "dash failed (is it installed?)");
      break;
    }
    State.SetIterationTime(Shell);
    State.counters["shell_s"] = Shell;
    State.counters["dash_s"] = Dash;
    State.counters["ratio"] = Shell / Dash;
  }
  fs::remove_all(Folder);
}

// The cost of one loop iteration with 1,000 variables set against none: each
// is the run with the loop less the run without it, over the iterations.
void ThousandVariables(benchmark::State &State) {
  const fs::path Folder = MakeFolder();
  auto Script = [&](int Variables, int Iterations) {
    return ShellRunning(Folder, "vars" + std::to_string(Variables) + "-" + std::to_string(Iterations) + ".nsh");
  };
  TimeRun(HOSTVM, Script(1000, kIterations));  // warm-up
  for (auto _ : State) {
    double PerIteration[2];
    int Slot = 0;
    for (int Variables : {0, 1000}) {
      const double Loop = TimeRun(HOSTVM, Script(Variables, kIterations));
      const double Setup = TimeRun(HOSTVM, Script(Variables, 0));
      if (Loop < 0 || Setup < 0) {
        State.SkipWithError("hostvm shell failed");
        fs::remove_all(Folder);
        return;
      }
      PerIteration[Slot++] = (Loop - Setup) / kIterations;
    }
    State.SetIterationTime(PerIteration[1] * kIterations);
    State.counters["none_us"] = PerIteration[0] * 1e6;
    State.counters["thousand_us"] = PerIteration[1] * 1e6;
    State.counters["ratio"] = PerIteration[1] / PerIteration[0];
  }
  fs::remove_all(Folder);
}

// The peak resident memory of the loop after 1,000, 10,000 and 100,000
// iterations (KiB), and dash's for the 100,000.
void PeakMemory(benchmark::State &State) {
  const fs::path Folder = MakeFolder();
  for (auto _ : State) {
    double Total = 0;
    for (int Iterations : {1000, 10000, 100000}) {
      const RunResult Result = PeakRun(HOSTVM, ShellRunning(Folder, "memory" + std::to_string(Iterations) + ".nsh"));
      if (Result.Seconds < 0 || Result.PeakKiB < 0) {
        State.SkipWithError(Result.Seconds < 0 ? "hostvm shell failed" : "the peak memory could not be read");
        fs::remove_all(Folder);
        return;
      }
      Total += Result.Seconds;
      State.counters["kib_" + std::to_string(Iterations)] = static_cast<double>(Result.PeakKiB);
    }
    State.SetIterationTime(Total);
    std::ofstream(Folder / "loop100k.sh") << "i=1\nwhile [ $i -le 100000 ]; do\n  v=$i\n  i=$((i+1))\ndone\n";
    const RunResult Dash = PeakRun("dash", {(Folder / "loop100k.sh").string()});
    State.counters["dash_kib_100000"] = static_cast<double>(Dash.PeakKiB);
  }
  fs::remove_all(Folder);
}

// Start to exit of an empty script against "dash -c true": eleven pairs of
// runs a repetition, which of the two goes first changing every pair, so
// that a change of load falls alike on both. Each timed run comes straight
// after an untimed run of the same program, as when either runs again and
// again: a run straight after the other program's is slower by what that
// one left behind in the caches, which costs dash, the smaller, about 0.8 ms
// and hostvm next to nothing. Reported: the median of each side and the
// median of the pairs' ratios.
void EmptyScriptAgainstDash(benchmark::State &State) {
  constexpr int kPairs = 11;
  const fs::path Folder = MakeFolder();
  const std::vector<std::string> Shell = ShellRunning(Folder, "empty.nsh");
  const std::vector<std::string> Dash = {"-c", "true"};
  const auto AfterItself = [](const std::string &Program, const std::vector<std::string> &Arguments) {
    return TimeRun(Program, Arguments) < 0 ? -1 : TimeRun(Program, Arguments);
  };
  bool ShellFirst = true;
  for (auto _ : State) {
    std::vector<double> ShellTimes, DashTimes, Ratios;
    for (int Pair = 0; Pair < kPairs; Pair++) {
      double ShellSeconds, DashSeconds;
      if (ShellFirst) {
        ShellSeconds = AfterItself(HOSTVM, Shell);
        DashSeconds = AfterItself("dash", Dash);
      } else {
        DashSeconds = AfterItself("dash", Dash);
        ShellSeconds = AfterItself(HOSTVM, Shell);
      }
      ShellFirst = !ShellFirst;
      if (ShellSeconds < 0 || DashSeconds < 0) {
        State.SkipWithError(ShellSeconds < 0 ? "hostvm shell failed" : "dash failed (is it installed?)");
        fs::remove_all(Folder);
        return;
      }
      ShellTimes.push_back(ShellSeconds);
      DashTimes.push_back(DashSeconds);
      Ratios.push_back(ShellSeconds / DashSeconds);
    }
    const double ShellMedian = Median(ShellTimes);
    State.SetIterationTime(ShellMedian);
    State.counters["shell_ms"] = ShellMedian * 1e3;
    State.counters["dash_ms"] = Median(DashTimes) * 1e3;
    State.counters["ratio"] = Median(Ratios);
  }
  fs::remove_all(Folder);
}

void StartUpToFirstPrompt(benchmark::State &State) {
  const fs::path Folder = MakeFolder();
  const std::vector<std::string> Arguments = {"shell", "--fs", Folder.string(), "--keys", (Folder / "exit.keys").string(),
                                              "--", "-nomap", "-noversion", "-nostartup"};
  TimeRun(HOSTVM, Arguments);  // warm-up
  for (auto _ : State) {
    const double Seconds = TimeRun(HOSTVM, Arguments);
    if (Seconds < 0) {
      State.SkipWithError("hostvm shell failed");
      break;
    }
    State.SetIterationTime(Seconds);
  }
  fs::remove_all(Folder);
}

}  // namespace

BENCHMARK(LoopAgainstDash)->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(
    benchmark::kMillisecond);
BENCHMARK(ThousandVariables)->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(
    benchmark::kMillisecond);
BENCHMARK(PeakMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(EmptyScriptAgainstDash)->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(
    benchmark::kMillisecond);
BENCHMARK(StartUpToFirstPrompt)->UseManualTime()->Iterations(5)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(
    benchmark::kMillisecond);
BENCHMARK_MAIN();
