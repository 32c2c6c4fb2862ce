#include "core/scanner/history.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <system_error>

#include "core/base/ipaddr.h"
#include "core/base/platform.h"
#include "core/net/mac.h"

namespace core::scanner {
namespace {

using nlohmann::json;

// The one form MACs are compared in; nothing for an unknown one.
std::optional<std::string> known_mac(const std::string& mac) {
    const auto parsed = net::parse_mac(mac);
    if (!parsed || *parsed == net::Mac{}) return std::nullopt;
    return net::mac_text(*parsed, net::MacCase::upper);
}

constexpr int kFormat = 1;

json host_json(const SweptHost& h) {
    return {{"ip", h.ip}, {"mac", h.mac}, {"hostname", h.hostname}, {"vendor", h.vendor}};
}

SweptHost host_from(const json& j) {
    return {j.at("ip").get<std::string>(), j.value("mac", std::string()),
            j.value("hostname", std::string()), j.value("vendor", std::string())};
}

NetworkHistory parse(const std::string& network, const std::string& text) {
    const json j = json::parse(text);  // throws on anything that is not JSON
    if (j.at("format").get<int>() != kFormat) throw std::runtime_error("formato desconocido");
    NetworkHistory h;
    h.network = network;
    if (j.contains("last_sweep")) {
        const json& s = j.at("last_sweep");
        h.last_sweep_time = s.at("time").get<int64_t>();
        for (const json& x : s.at("hosts")) h.last_sweep.push_back(host_from(x));
    }
    for (const json& x : j.at("hosts")) {
        HostHistory e;
        e.last = host_from(x);
        e.first_seen = x.at("first_seen").get<int64_t>();
        e.last_seen = x.at("last_seen").get<int64_t>();
        e.previous_macs = x.value("previous_macs", std::vector<std::string>());
        h.hosts.push_back(std::move(e));
    }
    return h;
}

std::string serialize(const NetworkHistory& h) {
    json hosts = json::array();
    for (const HostHistory& e : h.hosts) {
        json x = host_json(e.last);
        x["first_seen"] = e.first_seen;
        x["last_seen"] = e.last_seen;
        x["previous_macs"] = e.previous_macs;
        hosts.push_back(std::move(x));
    }
    json sweep = json::array();
    for (const SweptHost& s : h.last_sweep) sweep.push_back(host_json(s));
    json j = {{"format", kFormat},
              {"network", h.network},
              {"last_sweep", {{"time", h.last_sweep_time.value_or(0)}, {"hosts", sweep}}},
              {"hosts", hosts}};
    // Names from the network may hold any bytes: replaced, never refused.
    return j.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

std::vector<HostDiff> diff_sweeps(const std::vector<SweptHost>& previous,
                                  const std::vector<SweptHost>& current) {
    std::map<std::string, const SweptHost*> before;
    for (const SweptHost& h : previous) before.emplace(h.ip, &h);
    std::set<std::string> now;
    std::vector<HostDiff> out;
    for (const SweptHost& h : current) {
        now.insert(h.ip);
        HostDiff d{h, HostChange::same, {}};
        const auto it = before.find(h.ip);
        if (it == before.end()) {
            d.change = HostChange::added;
        } else {
            const auto was = known_mac(it->second->mac), is = known_mac(h.mac);
            if (was && is && *was != *is) {
                d.change = HostChange::mac_changed;
                d.previous_mac = *was;
            }
        }
        out.push_back(std::move(d));
    }
    std::set<std::string> gone_listed;
    for (const SweptHost& h : previous)
        if (!now.count(h.ip) && gone_listed.insert(h.ip).second)
            out.push_back({h, HostChange::gone, {}});
    return out;
}

SweepHistory::SweepHistory(std::string dir) : dir_(std::move(dir)) {}

std::string history_network(const std::string& network) {
    const auto net = ip::parse_network(network);
    if (!net) return network;
    return ip::ipv4_text(net->address) + "/" + std::to_string(net->prefix);
}

std::string SweepHistory::file_for(const std::string& network) const {
    std::string name;
    for (char c : history_network(network))
        name += (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
                 c == '<' || c == '>' || c == '|' || static_cast<unsigned char>(c) < 32)
                    ? '_'
                    : c;
    return path_to_utf8(path_from_utf8(dir_) / path_from_utf8(name + ".json"));
}

NetworkHistory SweepHistory::load(const std::string& given) const {
    const std::string network = history_network(given);
    NetworkHistory empty;
    empty.network = network;
    const std::string file = file_for(network);
    std::ifstream in(path_from_utf8(file), std::ios::binary);
    if (!in) return empty;
    std::ostringstream text;
    text << in.rdbuf();
    in.close();
    try {
        return parse(network, text.str());
    } catch (const std::exception&) {
        // Kept aside for whoever wants to look at it; the next sweep starts afresh.
        std::error_code ec;
        std::filesystem::rename(path_from_utf8(file), path_from_utf8(file + ".danado"), ec);
        empty.warning = "El historial de " + network + " no se podía leer; se guardó aparte como " +
                        file + ".danado y se empieza de nuevo.";
        return empty;
    }
}

std::string SweepHistory::record(const std::string& given, const std::vector<SweptHost>& hosts,
                                 int64_t when) const {
    const std::string network = history_network(given);
    std::error_code ec;
    std::filesystem::create_directories(path_from_utf8(dir_), ec);
    if (ec) return "No se pudo crear la carpeta del historial " + dir_ + ": " + ec.message();
    NetworkHistory h = load(network);
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < h.hosts.size(); ++i) index.emplace(h.hosts[i].last.ip, i);
    for (const SweptHost& s : hosts) {
        const auto it = index.find(s.ip);
        if (it == index.end()) {
            index.emplace(s.ip, h.hosts.size());
            h.hosts.push_back({s, when, when, {}});
            continue;
        }
        HostHistory& e = h.hosts[it->second];
        const auto was = known_mac(e.last.mac), is = known_mac(s.mac);
        if (was && is && *was != *is &&
            std::find(e.previous_macs.begin(), e.previous_macs.end(), *was) ==
                e.previous_macs.end())
            e.previous_macs.push_back(*was);
        // A sweep that could not learn the MAC keeps the one known.
        SweptHost last = s;
        if (!is) last.mac = e.last.mac;
        if (last.hostname.empty()) last.hostname = e.last.hostname;
        if (last.vendor.empty()) last.vendor = e.last.vendor;
        e.last = std::move(last);
        e.first_seen = std::min(e.first_seen, when);
        e.last_seen = std::max(e.last_seen, when);
    }
    h.last_sweep = hosts;
    h.last_sweep_time = when;
    const std::string error = write_file_replacing(file_for(network), serialize(h));
    if (!error.empty()) return "No se pudo guardar el historial de " + network + ": " + error;
    return {};
}

std::string default_history_dir() {
    std::string dir = user_data_dir();
    if (dir.empty()) dir = executable_dir();
    return path_to_utf8(path_from_utf8(dir) / "sweeps");
}

}  // namespace core::scanner
