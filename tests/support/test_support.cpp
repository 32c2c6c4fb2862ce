#include "support/test_support.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace qvtest {

TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto p = std::filesystem::temp_directory_path() /
                 ("quorvel-test-" + std::to_string(rd()) + std::to_string(attempt));
        std::error_code ec;
        if (std::filesystem::create_directory(p, ec)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ec;
#ifndef _WIN32
    // Tests make directories read-only on purpose; give the rights back first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(path_.c_str(), 0700);
#endif
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::vector<std::string>> read_argv_log(const std::filesystem::path& path) {
    std::vector<std::vector<std::string>> all;
    std::vector<std::string> current;
    std::istringstream log(read_file(path));
    for (std::string line; std::getline(log, line);) {
        if (line == "--") {
            all.push_back(current);
            current.clear();
        } else {
            current.push_back(line);
        }
    }
    return all;
}

#ifndef _WIN32
FakeProgram::FakeProgram(const std::string& name, const std::string& body) {
    const auto script = dir_ / name;
    write_file(script, "#!/bin/sh\n" + body);
    ::chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
}

FakeProgram::~FakeProgram() {
    ::setenv("PATH", old_path_.c_str(), 1);
}

SmallTmpfs::SmallTmpfs(std::filesystem::path dir, const std::string& size) : dir_(std::move(dir)) {
    if (::geteuid() != 0) {
        failure_ = "mounting a small tmpfs needs root";
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    const std::string options = "size=" + size;
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0)
        failure_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
}

SmallTmpfs::~SmallTmpfs() {
    if (failure_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
}

bool SmallTmpfs::fill(const std::string& name) const {
    const int fd = ::open((dir_ / name).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return false;
    const std::string block(4096, 'x');
    int last_error = 0;
    for (size_t size : {block.size(), size_t{1}}) {
        while (::write(fd, block.data(), size) > 0) {
        }
        last_error = errno;
    }
    ::close(fd);
    return last_error == ENOSPC;
}
#endif

namespace {

void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // _putenv_s keeps the C runtime's copy and the process block (which
    // children inherit) in step; an empty value removes the variable.
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
#endif
}

}  // namespace

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name.c_str())) old_ = old;
    set_env(name_, value);
}

ScopedEnv::~ScopedEnv() {
    set_env(name_, old_);
}

bool running_as_root() {
#ifdef _WIN32
    return false;
#else
    return ::geteuid() == 0;
#endif
}

bool under_wine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace qvtest
