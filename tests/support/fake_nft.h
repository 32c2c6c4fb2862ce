#pragma once

#ifndef _WIN32
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qvtest {

// A stand-in `nft` first on PATH. Every run appends its arguments to a log,
// one per line, closed by "--". A listing (`-j list WHAT ...`) prints the
// file "list.WHAT" ("list.tables", "list.table", "list.ruleset") when set;
// any other run prints nothing. Then `err` goes to standard error and the
// run exits with `code` (a listing with "code.list" when set).
class FakeNft {
  public:
    FakeNft()
        : program_("nft",
                   "d=$(dirname \"$0\")\n"
                   "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/argv\"; done\n"
                   "echo -- >> \"$d/argv\"\n"
                   "code=\"$d/code\"\n"
                   "if [ \"$1\" = -j ] && [ \"$2\" = list ]; then\n"
                   "  [ -f \"$d/list.$3\" ] && cat \"$d/list.$3\"\n"
                   "  [ -f \"$d/code.list\" ] && code=\"$d/code.list\"\n"
                   "fi\n"
                   "[ -f \"$d/err\" ] && cat \"$d/err\" >&2\n"
                   "exit \"$(cat \"$code\" 2>/dev/null || echo 0)\"\n") {}

    void listing(const std::string& what, const std::string& json) {
        write_file(dir() / ("list." + what), json);
    }
    void err(const std::string& bytes) { write_file(dir() / "err", bytes); }
    void code(int exit_code) { write_file(dir() / "code", std::to_string(exit_code)); }
    void list_code(int exit_code) { write_file(dir() / "code.list", std::to_string(exit_code)); }

    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::vector<std::string>> all;
        std::vector<std::string> current;
        std::istringstream log(read_file(dir() / "argv"));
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
        for (const char* what : {"tables", "ruleset", "table"})
            nft_->listing(what, R"({"nftables": [{"metainfo": {"version": "1.0.6"}}]})");
    }
    void TearDown() override { nft_.reset(); }

  private:
    std::unique_ptr<FakeNft> nft_;
};

}  // namespace qvtest
#endif
