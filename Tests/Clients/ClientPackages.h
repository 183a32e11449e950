// Packages of the distribution that client tests need, fetched with apt-get
// when the test runs and extracted into a cache in the build folder (never
// into the tree). Tests that run at the same time share the cache: a lock
// file makes one fetch wait for the other.
#pragma once

#include "HostvmProcess.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace scenario {

// The files of a package of the distribution, extracted into Cache (once per
// build folder). False with the reason when apt-get cannot fetch it.
inline bool FetchPackage(const std::filesystem::path &Cache, const std::string &Package, std::filesystem::path &Root,
                         std::string &Why) {
  namespace fs = std::filesystem;
  Root = Cache / Package;
  fs::create_directories(Cache);
  const int Lock = ::open((Cache / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (Lock >= 0) {
    ::flock(Lock, LOCK_EX);
  }
  struct Unlock {
    int Fd;
    ~Unlock() {
      if (Fd >= 0) {
        ::close(Fd);
      }
    }
  } Held{Lock};
  if (fs::exists(Root / ".complete")) {
    return true;
  }
  const fs::path Debs = Cache / "debs";
  fs::create_directories(Debs);
  const std::string Log =
      Capture("cd '" + Debs.string() + "' && apt-get download " + Package + " 2>&1; echo \"exit status $?\"");
  fs::path Deb;
  for (const auto &Entry : fs::directory_iterator(Debs)) {
    const std::string Name = Entry.path().filename().string();
    if (Name.rfind(Package + "_", 0) == 0 && Entry.path().extension() == ".deb") {
      Deb = Entry.path();
    }
  }
  if (Deb.empty()) {
    Why = "apt-get download " + Package + " fetched nothing: " + Log;
    return false;
  }
  fs::remove_all(Root);
  fs::create_directories(Root);
  const std::string Extract =
      Capture("dpkg-deb -x '" + Deb.string() + "' '" + Root.string() + "' 2>&1 && echo extracted");
  if (Extract.find("extracted") == std::string::npos) {
    Why = "dpkg-deb -x " + Deb.string() + " failed: " + Extract;
    return false;
  }
  std::ofstream(Root / ".complete") << Package << "\n";
  return true;
}

}  // namespace scenario
