#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qvtest {

// A fresh directory under the system's temp dir, removed with its contents.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Writes `content` to `path` (binary), creating directories as needed.
void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// A stand-in program's log of its runs: each argument on a line, every run
// closed by a line "--". Gives the argument vectors in order.
std::vector<std::vector<std::string>> read_argv_log(const std::filesystem::path& path);

#ifndef _WIN32
// Puts an executable shell script named `name` first on PATH for the life of
// the object (a stand-in for netsh, ping, arp ...). The script body follows
// "#!/bin/sh\n".
class FakeProgram {
  public:
    FakeProgram(const std::string& name, const std::string& body);
    ~FakeProgram();
    FakeProgram(const FakeProgram&) = delete;
    FakeProgram& operator=(const FakeProgram&) = delete;
    const std::filesystem::path& dir() const { return dir_.path(); }

  private:
    TempDir dir_;
    std::string old_path_;
};
#endif

#ifndef _WIN32
// A small tmpfs mounted on `dir` (made when missing) for the life of the
// object: a disk that a test can fill. Mounting needs root.
class SmallTmpfs {
  public:
    explicit SmallTmpfs(std::filesystem::path dir, const std::string& size = "64k");
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    // Empty once mounted; otherwise why not, for the test's skip message.
    const std::string& failure() const { return failure_; }
    const std::filesystem::path& path() const { return dir_; }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
    // Takes every byte left with the file `name`, down to the last one; whether
    // the file system ended full.
    bool fill(const std::string& name = "filler") const;

  private:
    std::filesystem::path dir_;
    std::string failure_;
};
#endif

// Sets an environment variable for the life of the object (children started
// meanwhile inherit it), then restores the previous value or its absence.
class ScopedEnv {
  public:
    ScopedEnv(const std::string& name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// True when the process runs as root (lab tests skip otherwise, saying so).
bool running_as_root();

// True when the Windows build runs under wine rather than on Windows.
bool under_wine();

}  // namespace qvtest
