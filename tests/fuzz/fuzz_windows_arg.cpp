// Windows argument quoting: a command line built from any arguments splits back
// into the same arguments under the rules the C runtime and CommandLineToArgvW
// follow. The input is cut into arguments at NUL bytes (Windows has none inside one).
#include <string>
#include <vector>

#include "core/base/process.h"
#include "fuzz_check.h"

namespace {

// The splitting rules for every argument after the program name: blanks and
// tabs separate; 2n backslashes before a quote give n and the quote toggles
// quoting, 2n+1 give n and a literal quote; other backslashes are literal;
// inside quotes, "" gives one literal quote.
std::vector<std::string> split_args(const std::string& line) {
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = line.size();
    while (true) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == n) break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            size_t slashes = 0;
            while (i < n && line[i] == '\\') ++slashes, ++i;
            if (i < n && line[i] == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2) {
                    arg.push_back('"');
                    ++i;
                } else if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg.push_back('"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg.append(slashes, '\\');
                if (i < n && (quoted || (line[i] != ' ' && line[i] != '\t')))
                    arg.push_back(line[i++]);
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The program name first, as the runner starts tools: a plain path.
    std::vector<std::string> argv{"netsh"};
    size_t start = 0;
    while (true) {
        const size_t nul = input.find('\0', start);
        argv.push_back(input.substr(start, nul == std::string::npos ? nul : nul - start));
        if (nul == std::string::npos) break;
        start = nul + 1;
    }
    for (const auto& arg : argv)
        FUZZ_CHECK(split_args(core::proc::quote_windows_arg(arg)) == std::vector<std::string>{arg});
    FUZZ_CHECK(split_args(core::proc::windows_command_line(argv)) == argv);
    return 0;
}
