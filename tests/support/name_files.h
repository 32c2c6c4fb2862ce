#pragma once

#include <filesystem>
#include <string>

#include "core/hosts.h"
#include "support/test_support.h"

namespace qvtest {

// The line end the name files are written with on this system.
#ifdef _WIN32
inline const std::string kNameFileEol = "\r\n";
#else
inline const std::string kNameFileEol = "\n";
#endif

// Points the hosts and lmhosts files into a fresh directory for the object's
// life, then back to the system's files.
class TempNameFiles {
  public:
    TempNameFiles() {
        core::hosts::set_hosts_path(hosts_file().string());
        core::hosts::set_lmhosts_path(lmhosts_file().string());
    }
    ~TempNameFiles() {
        core::hosts::set_hosts_path(core::hosts::HOSTS_PATH);
        core::hosts::set_lmhosts_path(core::hosts::LMHOSTS_PATH);
    }
    TempNameFiles(const TempNameFiles&) = delete;
    TempNameFiles& operator=(const TempNameFiles&) = delete;

    const TempDir& dir() const { return dir_; }
    std::filesystem::path hosts_file() const { return dir_ / "hosts"; }
    std::filesystem::path lmhosts_file() const { return dir_ / "lmhosts"; }

  private:
    TempDir dir_;
};

}  // namespace qvtest
