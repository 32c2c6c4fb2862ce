#include "core/base/process.h"

#include "core/base/process_sys.h"

#include <algorithm>

#include "core/base/numfmt.h"
#include "core/base/platform.h"

namespace core::proc {

RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    return run(argv, limit, nullptr);
}

RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
              const std::atomic<bool>* cancel) {
    RunResult result;
    if (argv.empty() || argv[0].empty()) {
        result.error = "No se indicó ningún programa.";
        return result;
    }
    if (const Status failed = run_child(argv, limit, result, cancel)) {
        result.error = failed->text;
        return result;
    }
    if (result.timed_out)
        result.error =
            "'" + argv[0] + "' no terminó en " + seconds_text(limit) + " s y fue detenido.";
    return result;
}

std::string seconds_text(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000);
    return format1(static_cast<double>(limit.count()) / 1000.0);
}

std::string quote_windows_arg(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(arg);
    }
    std::string quoted = "\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == '\\') {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            // Double them so the closing quote is not escaped.
            quoted.append(backslashes * 2, '\\');
            break;
        }
        if (arg[i] == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        quoted.push_back(arg[i]);
    }
    quoted.push_back('"');
    return quoted;
}

std::string windows_command_line(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& arg : argv) {
        if (!line.empty()) line.push_back(' ');
        line += quote_windows_arg(arg);
    }
    return line;
}

std::vector<std::string> ping_command(const std::string& ip, std::chrono::seconds wait) {
    if constexpr (kOnWindows) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
        return {"ping", "-n", "1", "-w", std::to_string(ms), ip};
    } else {
        return {"ping", "-c", "1", "-W", std::to_string(std::max<long long>(wait.count(), 1)), ip};
    }
}

std::optional<double> ping_reply_ms(std::string_view output) {
    // A number right after '=' or '<' and followed by "ms": the summaries'
    // "time 0ms" and "= 0.4/0.4/..." never match.
    for (size_t at = output.find_first_of("=<"); at != std::string_view::npos;
         at = output.find_first_of("=<", at + 1)) {
        size_t i = at + 1, digits = 0;
        double value = 0, scale = 0;
        for (; i < output.size(); ++i) {
            const char c = output[i];
            if (c >= '0' && c <= '9') {
                ++digits;
                if (scale == 0) {
                    value = value * 10 + (c - '0');
                } else {
                    value += (c - '0') * scale;
                    scale /= 10;
                }
            } else if ((c == '.' || c == ',') && scale == 0 && digits > 0) {
                scale = 0.1;
            } else {
                break;
            }
        }
        if (digits == 0) continue;
        if (i < output.size() && output[i] == ' ') ++i;
        if (output.substr(i, 2) == "ms") return value;
    }
    return std::nullopt;
}

}  // namespace core::proc
