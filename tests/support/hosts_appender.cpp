// A second writer for the name-file tests: appends entries to a hosts file
// through the engine, as another copy of the program would.
// Usage: qv_hosts_appender <hosts file> <count> <first octet>
// Entry i is "<first octet>.0.<i / 250>.<i % 250 + 1>  appended-<i>".
#include <cstdio>
#include <string>

#include "core/hosts.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: qv_hosts_appender <hosts file> <count> <first octet>\n");
        return 2;
    }
    core::hosts::set_hosts_path(argv[1]);
    const int count = std::stoi(argv[2]);
    for (int i = 0; i < count; ++i) {
        const std::string ip = std::string(argv[3]) + ".0." + std::to_string(i / 250) + "." +
                               std::to_string(i % 250 + 1);
        const auto r = core::hosts::add_hosts_entry(ip, "appended-" + std::to_string(i), "");
        if (!r.success) {
            std::fprintf(stderr, "%s\n", r.message.c_str());
            return 1;
        }
    }
    return 0;
}
