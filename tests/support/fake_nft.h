#pragma once

#ifndef _WIN32
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qvtest {

// A stand-in `nft` first on PATH. Every run appends its arguments to a log,
// one per line, closed by "--". A JSON listing (`-j list WHAT ...`) prints the
// file "list.WHAT", or for one chain "list.chain.FAMILY.TABLE.NAME"; the plain
// listing of a table prints "text.table". Then `err` goes to standard error
// and the run exits with `code` (a listing with "code.list" when set).
class FakeNft {
  public:
    FakeNft()
        : program_("nft",
                   "d=$(dirname \"$0\")\n"
                   "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/argv\"; done\n"
                   "echo -- >> \"$d/argv\"\n"
                   "code=\"$d/code\"\n"
                   "f=\n"
                   "if [ \"$1\" = -j ] && [ \"$2\" = list ]; then\n"
                   "  f=\"$d/list.$3\"; [ \"$3\" = chain ] && f=\"$d/list.chain.$4.$5.$6\"\n"
                   "elif [ \"$1\" = list ]; then f=\"$d/text.$2\"; fi\n"
                   "if [ -n \"$f\" ]; then\n"
                   "  [ -f \"$f\" ] && cat \"$f\"\n"
                   "  [ -f \"$d/code.list\" ] && code=\"$d/code.list\"\n"
                   "fi\n"
                   "[ -f \"$d/err\" ] && cat \"$d/err\" >&2\n"
                   "exit \"$(cat \"$code\" 2>/dev/null || echo 0)\"\n") {}

    void listing(const std::string& what, const std::string& json) {
        write_file(dir() / ("list." + what), json);
    }
    // The listings nft would give of `json`, a ruleset written one object a
    // line: every chain, each chain with its rules, and the program's table
    // in plain text (dormant when its line has flags).
    void ruleset(const std::string& json) {
        // "family.table.chain" of an object written `"<kind>": {"family": "…",
        // "table": "…", "<last>": "…"`; empty for any other object.
        const auto object_key = [](const std::string& object, const std::string& kind,
                                   const std::string& last) -> std::string {
            size_t pos = object.find("\"" + kind + "\": {");
            if (pos == std::string::npos) return {};
            pos += kind.size() + 5;
            std::string key;
            const std::string fields[] = {"family", "table", last};
            for (int i = 0; i < 3; ++i) {
                const std::string open = (i ? ", \"" : "\"") + fields[i] + "\": \"";
                if (object.compare(pos, open.size(), open) != 0) return {};
                pos += open.size();
                const size_t end = object.find('"', pos);
                if (end == std::string::npos) return {};
                key += (i ? "." : "") + object.substr(pos, end - pos);
                pos = end + 1;
            }
            return key;
        };
        std::vector<std::string> chains;
        std::map<std::string, std::vector<std::string>> per_chain;
        std::string own = "table inet quorvel {\n";
        std::istringstream in(json);
        for (std::string line; std::getline(in, line);) {
            const size_t start = line.find("{\"");
            if (start == std::string::npos || line.find("\"nftables\"") != std::string::npos)
                continue;
            std::string object = line.substr(start);
            while (!object.empty() && (object.back() == ',' || object.back() == ' '))
                object.pop_back();
            if (object.ends_with("]}") && !object.ends_with("]}}"))
                object.resize(object.size() - 2);
            if (const std::string chain = object_key(object, "chain", "name"); !chain.empty()) {
                chains.push_back(object);
                auto& items = per_chain[chain];
                items.insert(items.begin(), object);
            } else if (const std::string rule = object_key(object, "rule", "chain");
                       !rule.empty()) {
                per_chain[rule].push_back(object);
            } else if (object.find(R"("family": "inet", "name": "quorvel")") != std::string::npos &&
                       object.find("\"flags\"") != std::string::npos) {
                own += "\tflags dormant\n";
            }
        }
        const auto wrap = [](const std::vector<std::string>& items) {
            std::string out = R"({"nftables": [{"metainfo": {"version": "1.0.6"}})";
            for (const auto& i : items) out += ", " + i;
            return out + "]}";
        };
        listing("chains", wrap(chains));
        for (const auto& [key, items] : per_chain) listing("chain." + key, wrap(items));
        write_file(dir() / "text.table", own + "}\n");
    }
    void err(const std::string& bytes) { write_file(dir() / "err", bytes); }
    void code(int exit_code) { write_file(dir() / "code", std::to_string(exit_code)); }
    void list_code(int exit_code) { write_file(dir() / "code.list", std::to_string(exit_code)); }

    std::vector<std::vector<std::string>> runs() const { return read_argv_log(dir() / "argv"); }
    void clear_runs() { std::filesystem::remove(dir() / "argv"); }

    const std::filesystem::path& dir() const { return program_.dir(); }

  private:
    FakeProgram program_;
};

// For test programs that build the Firewall tab without testing it: an nft
// with an empty ruleset stands first on PATH for the whole run, so that no
// test reads or changes the ruleset of the machine running it. Register with
// ::testing::AddGlobalTestEnvironment(new qvtest::EmptyNft).
class EmptyNft final : public ::testing::Environment {
  public:
    void SetUp() override {
        nft_ = std::make_unique<FakeNft>();
        nft_->ruleset("");
    }
    void TearDown() override { nft_.reset(); }

  private:
    std::unique_ptr<FakeNft> nft_;
};

}  // namespace qvtest
#endif
