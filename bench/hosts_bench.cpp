// Name-file operations on a hosts file the size of a large block list
// (200 000 lines), in a temporary directory. Prints one line per operation.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/hosts.h"

namespace {

template <typename F>
double best_ms(int runs, F&& f) {
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - t0;
        best = std::min(best, d.count());
    }
    return best;
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / "quorvel-hosts-bench";
    fs::create_directories(dir);
    const fs::path file = dir / "hosts";
    std::string content = "# block list\n127.0.0.1 localhost\n";
    for (int i = 0; i < 200000; ++i)
        content += "0.0.0.0 ads" + std::to_string(i) + ".example.com # list\n";
    core::hosts::set_hosts_path(file.string());

    const auto reset = [&] { std::ofstream(file, std::ios::binary) << content; };
    reset();
    size_t n = 0;
    const double read = best_ms(5, [&] { n = core::hosts::read_hosts().entries->size(); });
    std::printf("read_hosts, %zu entries (%zu bytes): %.1f ms\n", n, content.size(), read);
    const double remove = best_ms(5, [&] {
        reset();
        core::hosts::remove_hosts_entry("127.0.0.1");
    });
    std::printf(
        "remove_hosts_entry over 200002 lines (rewrite + fsync + rename, incl. reset): %.1f ms\n",
        remove);
    fs::remove_all(dir);
}
