// What changed between two sweeps of a network, and the file that keeps the
// sweeps across runs of the program: written whole or not at all, and a
// damaged one set aside instead of stopping anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/scanner/history.h"
#include "support/test_support.h"

namespace {

namespace sc = core::scanner;
using sc::HostChange;
using sc::SweptHost;

SweptHost h(const char* ip, const char* mac, const char* name = "") {
    return {ip, mac, name, ""};
}

TEST(SweepDiff, NewGoneAndChangedMacs) {
    const std::vector<SweptHost> before = {
        h("10.0.0.1", "02:00:00:00:00:01", "gw"), h("10.0.0.2", "02:00:00:00:00:02"),
        h("10.0.0.3", "02:00:00:00:00:03"),       h("10.0.0.4", "N/A"),
        h("10.0.0.5", "02:00:00:00:00:05"),       h("10.0.0.9", "02:00:00:00:00:09"),
    };
    const std::vector<SweptHost> after = {
        h("10.0.0.1", "02:00:00:00:00:01", "gw"),
        h("10.0.0.2", "02:00:00:00:00:a2"),  // replaced, or spoofed
        h("10.0.0.4", "02:00:00:00:00:04"),  // MAC unknown before: no change
        h("10.0.0.5", "N/A"),                // MAC unknown now (ping sweep): no change
        h("10.0.0.6", "02:00:00:00:00:06"),
        h("10.0.0.9", "02-00-00-00-00-09"),  // the same MAC in another form
    };
    struct Expect {
        const char* ip;
        HostChange change;
        const char* previous_mac;
    };
    const Expect expected[] = {
        {"10.0.0.1", HostChange::same, ""},
        {"10.0.0.2", HostChange::mac_changed, "02:00:00:00:00:02"},
        {"10.0.0.4", HostChange::same, ""},
        {"10.0.0.5", HostChange::same, ""},
        {"10.0.0.6", HostChange::added, ""},
        {"10.0.0.9", HostChange::same, ""},
        {"10.0.0.3", HostChange::gone, ""},  // gone hosts last, as the earlier sweep saw them
    };
    const auto diff = sc::diff_sweeps(before, after);
    ASSERT_EQ(diff.size(), std::size(expected));
    for (size_t i = 0; i < diff.size(); ++i) {
        SCOPED_TRACE(expected[i].ip);
        EXPECT_EQ(diff[i].host.ip, expected[i].ip);
        EXPECT_EQ(diff[i].change, expected[i].change);
        EXPECT_EQ(diff[i].previous_mac, expected[i].previous_mac);
    }
    EXPECT_EQ(diff.back().host.mac, "02:00:00:00:00:03");
    // Against no earlier sweep every host is new; an empty sweep leaves every host gone.
    for (const auto& d : sc::diff_sweeps({}, after)) EXPECT_EQ(d.change, HostChange::added);
    for (const auto& d : sc::diff_sweeps(before, {})) EXPECT_EQ(d.change, HostChange::gone);
}

TEST(SweepHistoryStore, SurvivesAReloadAndKeepsFirstAndLastSeen) {
    qvtest::TempDir dir;
    const std::string folder = (dir / "datos" / "sweeps").string();
    {
        const sc::SweepHistory store(folder);
        EXPECT_FALSE(store.load("10.0.0.0/24").last_sweep_time);  // never swept
        EXPECT_EQ(store.record("10.0.0.0/24",
                               {h("10.0.0.1", "02:00:00:00:00:01", "gw"),
                                h("10.0.0.2", "02:00:00:00:00:02")},
                               1000),
                  "");
        EXPECT_EQ(store.record("10.0.0.0/24",
                               {h("10.0.0.1", "N/A"), h("10.0.0.2", "02:00:00:00:00:A2"),
                                h("10.0.0.3", "02:00:00:00:00:03")},
                               2000),
                  "");
        // Another network has its own file.
        EXPECT_EQ(store.record("10.1.0.0/16", {h("10.1.0.1", "02:00:00:00:01:01")}, 1500), "");
    }
    // As after a restart of the program: a new store over the same folder.
    const sc::SweepHistory store(folder);
    EXPECT_TRUE(std::filesystem::exists(store.file_for("10.0.0.0/24")));
    EXPECT_EQ(std::filesystem::path(store.file_for("10.0.0.0/24")).filename(), "10.0.0.0_24.json");
    const sc::NetworkHistory net = store.load("10.0.0.0/24");
    EXPECT_EQ(net.warning, "");
    EXPECT_EQ(net.last_sweep_time, 2000);
    ASSERT_EQ(net.last_sweep.size(), 3u);
    EXPECT_EQ(net.last_sweep[1], h("10.0.0.2", "02:00:00:00:00:A2"));
    ASSERT_EQ(net.hosts.size(), 3u);
    struct Expect {
        const char* ip;
        const char* mac;
        const char* name;
        int64_t first, last;
        std::vector<std::string> previous_macs;
    };
    const Expect expected[] = {
        {"10.0.0.1", "02:00:00:00:00:01", "gw", 1000, 2000, {}},  // a sweep without its MAC keeps
                                                                  // it
        {"10.0.0.2", "02:00:00:00:00:A2", "", 1000, 2000, {"02:00:00:00:00:02"}},
        {"10.0.0.3", "02:00:00:00:00:03", "", 2000, 2000, {}},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].ip);
        EXPECT_EQ(net.hosts[i].last.ip, expected[i].ip);
        EXPECT_EQ(net.hosts[i].last.mac, expected[i].mac);
        EXPECT_EQ(net.hosts[i].last.hostname, expected[i].name);
        EXPECT_EQ(net.hosts[i].first_seen, expected[i].first);
        EXPECT_EQ(net.hosts[i].last_seen, expected[i].last);
        EXPECT_EQ(net.hosts[i].previous_macs, expected[i].previous_macs);
    }
    EXPECT_EQ(store.load("10.1.0.0/16").hosts.size(), 1u);
    // The network is the block, however it was typed.
    EXPECT_EQ(store.load(" 10.0.0.77/255.255.255.0").hosts.size(), 3u);
    EXPECT_EQ(store.load("10.0.0.77/24").network, "10.0.0.0/24");
    // Nothing is left beside the files.
    for (const auto& e : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(e.path().extension(), ".json") << e.path();
}

TEST(SweepHistoryStore, ADamagedFileIsSetAsideAndHistoryStartsAgain) {
    qvtest::TempDir dir;
    const sc::SweepHistory store(dir.path().string());
    const std::string file = store.file_for("10.0.0.0/24");
    const std::string cases[] = {
        "{\"format\": 1, \"network\": \"10.0.0.0/24\", \"hosts\": [",  // cut short
        "",                                                            // emptied
        "[1, 2, 3]\n",                                                 // not ours
        "{\"format\": 99, \"hosts\": []}\n",                           // a later format
        "{\"format\": 1, \"hosts\": [{\"ip\": 5}]}\n",                 // a field of the wrong type
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        std::filesystem::remove(file + ".danado");
        qvtest::write_file(file, text);
        const sc::NetworkHistory net = store.load("10.0.0.0/24");
        EXPECT_TRUE(net.hosts.empty());
        EXPECT_FALSE(net.last_sweep_time);
        EXPECT_EQ(net.warning,
                  "El historial de 10.0.0.0/24 no se podía leer; se guardó aparte como " + file +
                      ".danado y se empieza de nuevo.");
        EXPECT_EQ(qvtest::read_file(file + ".danado"), text);  // kept, not lost
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    // The next sweep starts the history again.
    EXPECT_EQ(store.record("10.0.0.0/24", {h("10.0.0.1", "02:00:00:00:00:01")}, 10), "");
    EXPECT_EQ(store.load("10.0.0.0/24").hosts.size(), 1u);
}

#ifndef _WIN32
TEST(SweepHistoryStore, AFailedWriteLeavesThePreviousHistoryWhole) {
    qvtest::TempDir dir;
    const sc::SweepHistory store(dir.path().string());
    ASSERT_EQ(store.record("10.0.0.0/24", {h("10.0.0.1", "02:00:00:00:00:01")}, 10), "");
    const std::string file = store.file_for("10.0.0.0/24");
    const std::string before = qvtest::read_file(file);
    // The temporary file cannot be made: its name is taken by a folder.
    std::filesystem::create_directory(file + ".tmp");
    const std::string error = store.record("10.0.0.0/24", {h("10.0.0.2", "02:00:00:00:00:02")}, 20);
    EXPECT_NE(error.find("No se pudo guardar el historial de 10.0.0.0/24: "), std::string::npos)
        << error;
    EXPECT_EQ(qvtest::read_file(file), before);
    EXPECT_EQ(store.load("10.0.0.0/24").last_sweep_time, 10);
}
#endif

}  // namespace
