#include "core/connections.h"

#include <chrono>
#include <unordered_map>

#include "core/base/platform.h"
#include "core/connections/services.h"
#include "core/connections/source.h"

namespace core::connections {

const std::map<int, std::string> SERVICES = {
    {20, "FTP-data"},     {21, "FTP"},   {22, "SSH"},     {23, "Telnet"},     {25, "SMTP"},
    {53, "DNS"},          {67, "DHCP"},  {80, "HTTP"},    {110, "POP3"},      {143, "IMAP"},
    {443, "HTTPS"},       {445, "SMB"},  {1433, "MSSQL"}, {3306, "MySQL"},    {3389, "RDP"},
    {5432, "PostgreSQL"}, {5900, "VNC"}, {6379, "Redis"}, {8080, "HTTP-Alt"}, {8443, "HTTPS-Alt"},
    {27017, "MongoDB"},
};

namespace {

// The names of one snapshot's ports. Thousands of distinct ports each asking
// the database would re-read it thousands of times; on Linux it is read once
// per snapshot instead, in file order so that the first entry of a port wins,
// exactly as a lookup by port does (Windows can only ask port by port).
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
        if (!loaded_) {
            database_ = read_database();
            loaded_ = true;
        }
        if (database_) {
            auto it = database_->find(port);
            return it == database_->end() ? std::string() : it->second;
        }
        return database_name(port);  // unread: ask port by port
    }

    bool loaded_ = false;
    std::optional<std::unordered_map<int, std::string>> database_;
    std::unordered_map<int, std::string> names_;
};

struct Owner {
    std::string process, exe, user;
    std::optional<uint64_t> start_time;
};

Owner describe_process(int pid, Source& source) {
    // Read first: should the id pass to another process while the rest is
    // read, the start time and the name belong to different processes and
    // the pair names neither, so a kill refuses rather than hit the newcomer.
    Result<uint64_t> start = source.start_time(pid);
    Owner owner{"?", {}, {}, start ? std::optional<uint64_t>(*start) : std::nullopt};
    Result<std::string> name = source.name(pid);
    if (!name) return owner;
    Result<std::string> exe = source.exe(pid);
    if (!exe) return owner;
    Result<std::string> user = source.user(pid);
    if (!user) return owner;
    owner.process = std::move(*name);
    owner.exe = std::move(*exe);
    owner.user = std::move(*user);
    return owner;
}

struct SystemSource final : Source {
    sockets::Listing list() override { return sockets::list_sockets(); }
    Result<std::string> name(int pid) override { return sockets::process_name(pid); }
    Result<std::string> exe(int pid) override { return sockets::process_exe(pid); }
    Result<std::string> user(int pid) override { return sockets::process_user(pid); }
    Result<uint64_t> start_time(int pid) override { return sockets::process_start(pid); }
};

std::string pid_message(const char* text, int pid) {
    return std::string(text) + std::to_string(pid);
}

OpResult failure(const Error& e, int pid) {
    switch (e.kind) {
        case ErrorKind::not_found:
            return {false, pid_message("PID ", pid) + " no existe."};
        case ErrorKind::denied:
            return {false, pid_message("Acceso denegado al PID ", pid) + ". Ejecutar como " +
                               kAdminWord + "."};
        default:
            return {false, e.text};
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
            c.start_time = it->second.start_time;
        } else {
            c.owner = s.owner_hidden ? OwnerKind::denied : OwnerKind::system;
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
    return kill_process(ProcessIdentity{pid, std::nullopt, {}});
}

OpResult kill_process(const ProcessIdentity& who) {
    const int pid = who.pid;
    sockets::Process p(pid);
    if (const Status& s = p.opened()) return failure(*s, pid);
    const Result<std::string> name = p.name();
    if (!name) return failure(name.error(), pid);
    bool same = who.name.empty() || who.name == "?" || *name == who.name;
    if (same && who.start_time) {
        const Result<uint64_t> started = p.start_time();
        if (!started) return failure(started.error(), pid);
        same = *started == *who.start_time;
    }
    if (!same) {
        const std::string was =
            who.name.empty() || who.name == "?" ? "el proceso de la tabla" : "'" + who.name + "'";
        return {false, "El PID " + std::to_string(pid) + " ya no es " + was + ": no se terminó."};
    }
    if (const Status s = p.terminate()) return failure(*s, pid);
    if (!p.wait(std::chrono::seconds(3))) {
        // Ending on its own in the last instant is still the end we asked for.
        if (const Status s = p.kill(); s && s->kind != ErrorKind::not_found)
            return failure(*s, pid);
    }
    return {true, "Proceso '" + *name + "' (PID " + std::to_string(pid) + ") terminado."};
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
