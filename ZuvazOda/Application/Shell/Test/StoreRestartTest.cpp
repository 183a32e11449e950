// The environment and the aliases across a restart: one "hostvm shell" run
// sets them, a second run on the same variable store file reads them back.
// Only what was stored non-volatile is there the second time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs a script of the folder with the store file; its console text.
std::string RunScript(const fs::path &Folder, const fs::path &Store, const std::string &Script) {
  std::string Command = std::string(HOSTVM) + " shell --vars " + Store.string() + " --fs " + Folder.string() +
                        " -- -nomap -noversion -exit 'fs0:\\" + Script + "' </dev/null 2>&1";
  std::string Output;
  if (FILE *Pipe = popen(Command.c_str(), "r")) {
    char Buffer[4096];
    size_t Count;
    while ((Count = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) {
      Output.append(Buffer, Count);
    }
    pclose(Pipe);
  }
  return Output;
}

TEST(StoreRestartTest, NonVolatileVariablesAndAliasesAreBackAfterARestart) {
  fs::path Scratch = fs::temp_directory_path() / ("shell-restart-" + std::to_string(getpid()));
  fs::remove_all(Scratch);
  fs::create_directories(Scratch / "fs");
  std::ofstream(Scratch / "fs" / "set.nsh") << "set stored yes\r\nset -v gone yes\r\n"
                                               "alias keep \"echo alias kept\"\r\nalias -v drop \"echo no\"\r\n";
  std::ofstream(Scratch / "fs" / "get.nsh") << "echo [%stored%] [%gone%]\r\nkeep\r\ndrop\r\n";

  RunScript(Scratch / "fs", Scratch / "vars.store", "set.nsh");
  std::string Second = RunScript(Scratch / "fs", Scratch / "vars.store", "get.nsh");
  EXPECT_NE(Second.find("[yes] []"), std::string::npos) << Second;
  EXPECT_NE(Second.find("alias kept"), std::string::npos) << Second;
  EXPECT_NE(Second.find("'drop' is not recognized"), std::string::npos) << Second;
  EXPECT_EQ(Second.find("ASSERT"), std::string::npos) << Second;
  fs::remove_all(Scratch);
}

}  // namespace
