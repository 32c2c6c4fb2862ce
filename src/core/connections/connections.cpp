#include "core/connections.h"

#include <cerrno>
#include <chrono>
#include <unordered_map>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#endif

namespace core::connections {

const std::map<int, std::string> SERVICES = {
    {20, "FTP-data"},     {21, "FTP"},   {22, "SSH"},     {23, "Telnet"},     {25, "SMTP"},
    {53, "DNS"},          {67, "DHCP"},  {80, "HTTP"},    {110, "POP3"},      {143, "IMAP"},
    {443, "HTTPS"},       {445, "SMB"},  {1433, "MSSQL"}, {3306, "MySQL"},    {3389, "RDP"},
    {5432, "PostgreSQL"}, {5900, "VNC"}, {6379, "Redis"}, {8080, "HTTP-Alt"}, {8443, "HTTPS-Alt"},
    {27017, "MongoDB"},
};

namespace {

std::string database_name(int port) {
    if (port < 0 || port > 65535) return {};
    const auto net_port = static_cast<int>(htons(static_cast<uint16_t>(port)));
#ifdef _WIN32
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!ready) return {};
    const servent* s = getservbyport(net_port, nullptr);
    return s && s->s_name ? s->s_name : std::string();
#else
    servent entry{};
    servent* found = nullptr;
    char buf[4096];
    if (getservbyport_r(net_port, nullptr, &entry, buf, sizeof buf, &found) != 0 || !found ||
        !found->s_name)
        return {};
    return found->s_name;
#endif
}

// The names of one snapshot's ports. Thousands of distinct ports each asking
// the database would re-read it thousands of times; on Linux it is read once
// per snapshot instead, in file order so that the first entry of a port wins,
// exactly as a lookup by port does.
class ServiceBook {
  public:
    const std::string& name(int port) {
        auto it = names_.find(port);
        if (it != names_.end()) return it->second;
        std::string found;
        if (port != 0) {
            if (auto t = SERVICES.find(port); t != SERVICES.end())
                found = t->second;
            else
                found = from_database(port);
        }
        return names_.emplace(port, std::move(found)).first->second;
    }

  private:
    std::string from_database(int port) {
#ifndef _WIN32
        if (!loaded_) load();
        if (complete_) {
            auto it = database_.find(port);
            return it == database_.end() ? std::string() : it->second;
        }
#endif
        return database_name(port);
    }

#ifndef _WIN32
    void load() {
        loaded_ = true;
        setservent(0);
        servent entry{};
        servent* found = nullptr;
        std::vector<char> buf(16384);
        int rc = 0;
        while ((rc = getservent_r(&entry, buf.data(), buf.size(), &found)) == 0 && found)
            database_.emplace(ntohs(static_cast<uint16_t>(found->s_port)), found->s_name);
        endservent();
        complete_ = rc == 0 || rc == ENOENT;  // else ask port by port
    }
    bool loaded_ = false;
    bool complete_ = false;
    std::unordered_map<int, std::string> database_;
#endif
    std::unordered_map<int, std::string> names_;
};

struct Owner {
    std::string process, exe, user;
};

Owner describe_process(int pid, Source& source) {
    sockets::Answer name = source.name(pid);
    if (name.failure != sockets::Failure::none) return {"?", {}, {}};
    sockets::Answer exe = source.exe(pid);
    if (exe.failure != sockets::Failure::none) return {"?", {}, {}};
    sockets::Answer user = source.user(pid);
    if (user.failure != sockets::Failure::none) return {"?", {}, {}};
    return {std::move(name.value), std::move(exe.value), std::move(user.value)};
}

struct SystemSource final : Source {
    sockets::Listing list() override { return sockets::list_sockets(); }
    sockets::Answer name(int pid) override { return sockets::process_name(pid); }
    sockets::Answer exe(int pid) override { return sockets::process_exe(pid); }
    sockets::Answer user(int pid) override { return sockets::process_user(pid); }
};

std::string pid_message(const char* text, int pid) {
    return std::string(text) + std::to_string(pid);
}

OpResult failure(const sockets::Answer& a, int pid) {
    switch (a.failure) {
        case sockets::Failure::no_such_process:
            return {false, pid_message("PID ", pid) + " no existe."};
        case sockets::Failure::access_denied:
            return {false,
                    pid_message("Acceso denegado al PID ", pid) + ". Ejecutar como Administrador."};
        default:
            return {false, a.message};
    }
}

}  // namespace

std::string _service_name(int port) {
    if (auto it = SERVICES.find(port); it != SERVICES.end()) return it->second;
    return database_name(port);
}

std::vector<ConnectionInfo> describe(const sockets::Listing& listing, Source& source) {
    std::vector<ConnectionInfo> out;
    if (listing.refused) return out;
    out.reserve(listing.sockets.size());
    std::unordered_map<int, Owner> cache;  // this call only: ids get reused
    ServiceBook services;
    for (const sockets::Socket& s : listing.sockets) {
        ConnectionInfo c;
        if (s.pid && *s.pid != 0) {
            c.pid = *s.pid;
            auto it = cache.find(c.pid);
            if (it == cache.end()) it = cache.emplace(c.pid, describe_process(c.pid, source)).first;
            c.process = it->second.process;
            c.exe = it->second.exe;
            c.user = it->second.user;
        }
        if (s.local) {
            c.local_ip = s.local->ip;
            c.local_port = s.local->port;
        }
        if (s.remote) {
            c.remote_ip = s.remote->ip;
            c.remote_port = s.remote->port;
        }
        c.proto = s.stream ? "TCP" : "UDP";
        c.local_service = services.name(c.local_port);
        c.remote_service = services.name(c.remote_port);
        c.state = s.state;
        c.family = c.local_ip.find(':') != std::string::npos ? "IPv6" : "IPv4";
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<ConnectionInfo> snapshot(Source& source) {
    return describe(source.list(), source);
}

std::vector<ConnectionInfo> get_connections() {
    SystemSource source;
    return snapshot(source);
}

OpResult kill_process(int pid) {
    sockets::Process p(pid);
    if (p.opened().failure != sockets::Failure::none) return failure(p.opened(), pid);
    const sockets::Answer name = p.name();
    if (name.failure != sockets::Failure::none) return failure(name, pid);
    if (sockets::Answer a = p.terminate(); a.failure != sockets::Failure::none)
        return failure(a, pid);
    if (!p.wait(std::chrono::seconds(3))) {
        const sockets::Answer a = p.kill();
        // Ending on its own in the last instant is still the end we asked for.
        if (a.failure != sockets::Failure::none && a.failure != sockets::Failure::no_such_process)
            return failure(a, pid);
    }
    return {true, "Proceso '" + name.value + "' (PID " + std::to_string(pid) + ") terminado."};
}

std::vector<InterfaceStats> merge_stats(const std::vector<sockets::Link>& links,
                                        const std::vector<sockets::Counters>& counters) {
    std::unordered_map<std::string, const sockets::Counters*> by_name;
    for (const auto& c : counters) by_name.emplace(c.name, &c);
    std::vector<InterfaceStats> out;
    out.reserve(links.size());
    for (const auto& l : links) {
        InterfaceStats s;
        s.name = l.name;
        s.isup = l.up;
        s.speed_mbps = l.speed_mbps;
        s.mtu = l.mtu;
        if (auto it = by_name.find(l.name); it != by_name.end()) {
            const sockets::Counters& c = *it->second;
            s.bytes_sent = c.bytes_sent;
            s.bytes_recv = c.bytes_recv;
            s.errin = c.errin;
            s.errout = c.errout;
            s.dropin = c.dropin;
            s.dropout = c.dropout;
        }
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<InterfaceStats> get_interface_stats() {
    return merge_stats(sockets::links(), sockets::counters());
}

}  // namespace core::connections
