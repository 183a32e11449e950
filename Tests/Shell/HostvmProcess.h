// Runs hostvm as a child process for the Shell scenarios: standard input from
// /dev/null, standard output and error into files of the scenario's folder,
// and reads them back with the exit status.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace scenario {

// The whole of a file, as bytes; empty when it cannot be read.
inline std::string ReadText(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// The standard output of a shell command line.
inline std::string Capture(const std::string &Command) {
  std::string Out;
  if (FILE *Pipe = ::popen(Command.c_str(), "r")) {
    char Buffer[4096];
    size_t Got;
    while ((Got = std::fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) {
      Out.append(Buffer, Got);
    }
    ::pclose(Pipe);
  }
  return Out;
}

struct RunResult {
  int Status = -1;  // hostvm's exit status, or 128 + the signal that ended it
  std::string Output;
  std::string Errors;
};

// Runs Hostvm with Arguments, keeping its output in Work/stdout and
// Work/stderr; with StackBytes, on a stack of no more than that many bytes.
inline RunResult RunHostvm(const char *Hostvm, std::vector<std::string> Arguments,
                           const std::filesystem::path &Work, rlim_t StackBytes = 0) {
  const std::filesystem::path Out = Work / "stdout";
  const std::filesystem::path Err = Work / "stderr";
  pid_t Child = ::fork();
  if (Child == 0) {
    int OutFd = ::open(Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int ErrFd = ::open(Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int InFd = ::open("/dev/null", O_RDONLY);
    ::dup2(OutFd, 1);
    ::dup2(ErrFd, 2);
    ::dup2(InFd, 0);
    if (StackBytes != 0) {
      const rlimit Stack = {StackBytes, StackBytes};
      ::setrlimit(RLIMIT_STACK, &Stack);
    }
    // Scenarios keep ports strict: an access no device claims fails them.
    if (!Arguments.empty() && (Arguments[0] == "run" || Arguments[0] == "shell")) {
      Arguments.insert(Arguments.begin() + 1, "--strict-ports");
    }
    std::vector<char *> Argv{const_cast<char *>(Hostvm)};
    for (auto &Each : Arguments) {
      Argv.push_back(Each.data());
    }
    Argv.push_back(nullptr);
    ::execv(Hostvm, Argv.data());
    ::_exit(127);
  }
  int Raw = 0;
  ::waitpid(Child, &Raw, 0);
  RunResult Result;
  Result.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : 128 + WTERMSIG(Raw);
  Result.Output = ReadText(Out);
  Result.Errors = ReadText(Err);
  return Result;
}

// Writes Keys into Work/keys and hands the file to hostvm.
inline void AddKeys(std::vector<std::string> &Arguments, const std::filesystem::path &Work, const std::string &Keys) {
  std::ofstream(Work / "keys", std::ios::binary) << Keys;
  Arguments.insert(Arguments.end(), {"--keys", (Work / "keys").string()});
}

// Checks a run: Output against the expected transcript in Expected (with
// SHELL_SCENARIO_UPDATE=1 and MayUpdate, written there instead), the exit
// status, and no assertion in hostvm's errors.
inline void ExpectRun(const RunResult &Result, const std::string &Output, const std::filesystem::path &Expected,
                      int Status, bool MayUpdate = true) {
  const char *Update = std::getenv("SHELL_SCENARIO_UPDATE");
  if (MayUpdate && Update != nullptr && std::string(Update) == "1") {
    std::ofstream(Expected, std::ios::binary) << Output;
  } else {
    EXPECT_EQ(Output, ReadText(Expected)) << Result.Errors;
  }
  EXPECT_EQ(Result.Status, Status) << Result.Errors;
  EXPECT_EQ(Result.Errors.find("ASSERT"), std::string::npos) << Result.Errors;
}

// Writes a disk image of 4 MiB with an MBR that holds one partition.
inline void MakeDisk(const std::filesystem::path &Path, uint32_t Signature) {
  std::string Image(4 << 20, '\0');
  std::memcpy(&Image[440], &Signature, 4);
  uint8_t Entry[16] = {0, 0, 0, 0, 0x83, 0, 0, 0};
  uint32_t Start = 2048;
  uint32_t Count = (4 << 20) / 512 - Start;
  std::memcpy(Entry + 8, &Start, 4);
  std::memcpy(Entry + 12, &Count, 4);
  std::memcpy(&Image[446], Entry, 16);
  Image[510] = '\x55';
  Image[511] = '\xAA';
  std::ofstream(Path, std::ios::binary) << Image;
}

// A fresh scratch folder for one scenario test, <temp>/<Prefix>-<pid>-<Test>
// (the '/' of a parameterised test's name made '-'), holding a copy of
// Scripts as fs0.
inline std::filesystem::path FreshScenarioFolder(const std::string &Prefix, std::string Test,
                                                 const std::filesystem::path &Scripts) {
  std::replace(Test.begin(), Test.end(), '/', '-');
  const std::filesystem::path Work =
      std::filesystem::temp_directory_path() / (Prefix + "-" + std::to_string(::getpid()) + "-" + Test);
  std::filesystem::remove_all(Work);
  std::filesystem::create_directories(Work);
  std::filesystem::copy(Scripts, Work / "fs0", std::filesystem::copy_options::recursive);
  return Work;
}

}  // namespace scenario
