// The interpreter's speed on a loop: a script of 10,000 for iterations with
// set, if and echo > NUL run by "hostvm shell", against dash running the
// same loop as a POSIX script in the same run. Reported: both times and
// their ratio (the aim is within 3 times of dash), and the time from the
// start of hostvm to the first prompt and out again; each the median of
// five repetitions after an untimed warm-up run.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kIterations = 10000;

// Runs Program with Arguments (standard input from /dev/null or Input, the
// output thrown away); the wall-clock seconds it took, or a negative value
// when it failed.
double TimeRun(const std::string &Program, const std::vector<std::string> &Arguments) {
  const auto Start = std::chrono::steady_clock::now();
  pid_t Child = ::fork();
  if (Child == 0) {
    std::FILE *Null = std::fopen("/dev/null", "r+");
    ::dup2(::fileno(Null), 0);
    ::dup2(::fileno(Null), 1);
    ::dup2(::fileno(Null), 2);
    std::vector<char *> Argv{const_cast<char *>(Program.c_str())};
    for (const auto &Each : Arguments) {
      Argv.push_back(const_cast<char *>(Each.c_str()));
    }
    Argv.push_back(nullptr);
    ::execvp(Program.c_str(), Argv.data());
    ::_exit(127);
  }
  int Raw = 0;
  ::waitpid(Child, &Raw, 0);
  const auto End = std::chrono::steady_clock::now();
  if (!WIFEXITED(Raw) || WEXITSTATUS(Raw) != 0) {
    return -1;
  }
  return std::chrono::duration<double>(End - Start).count();
}

fs::path MakeFolder() {
  fs::path Folder = fs::temp_directory_path() / ("shell-bench-" + std::to_string(::getpid()));
  fs::create_directories(Folder);
  std::ofstream(Folder / "loop.nsh") << "@echo -off\n"
                                        "for %i run (1 " << kIterations << ")\n"
                                        "  set v %i\n"
                                        "  if %v% == 5000 then\n"
                                        "    echo half > NUL\n"
                                        "  endif\n"
                                        "  echo %i > NUL\n"
                                        "endfor\n";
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
BENCHMARK(StartUpToFirstPrompt)->UseManualTime()->Iterations(5)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(
    benchmark::kMillisecond);
BENCHMARK_MAIN();
