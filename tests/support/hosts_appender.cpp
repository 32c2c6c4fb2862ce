// A second writer for the name-file tests: appends entries to a hosts file
// through the engine, as another copy of the program would, or removes one
// (run as another user, whose rights then decide).
// Usage: qv_hosts_appender <hosts file> <count> <first octet>
//        qv_hosts_appender <hosts file> remove <address>
// Entry i is "<first octet>.0.<i / 250>.<i % 250 + 1>  appended-<i>". A
// removal prints the engine's message on standard output.
#include <cstdio>
#include <string>

#include "core/hosts.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: qv_hosts_appender <hosts file> <count> <first octet>\n"
                     "       qv_hosts_appender <hosts file> remove <address>\n");
        return 2;
    }
    core::hosts::set_hosts_path(argv[1]);
    if (std::string(argv[2]) == "remove") {
        const auto r = core::hosts::remove_hosts_entry(argv[3]);
        std::printf("%s", r.message.c_str());
        return r.success ? 0 : 1;
    }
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
