#include "core/net/socket.h"

#include <atomic>
#include <map>

#include "core/base/ipaddr.h"
#include "core/base/process.h"
#include "core/net/socket_sys.h"
#include "core/net/timed_lookup.h"

namespace core::net {

Result<Socket> open_raw(int protocol) {
    return sys::open(sys::Kind::raw, protocol);
}

Result<Socket> open_datagram() {
    return sys::open(sys::Kind::datagram, kProtoUdp);
}

Result<Socket> open_stream() {
    return sys::open(sys::Kind::stream, kProtoTcp);
}

Result<Socket> open_ping() {
    return sys::open(sys::Kind::datagram, kProtoIcmp);
}

Status connect_outcome(const Socket& s) {
    const auto err = connect_error_code(s);
    if (!err) return last_error();
    if (*err == 0) return {};
    return sys::error_from_code(*err);
}

Status set_receive_timeout(const Socket& s, int timeout_ms) {
    return sys::set_timeout(s, true, timeout_ms);
}

Status set_send_timeout(const Socket& s, int timeout_ms) {
    return sys::set_timeout(s, false, timeout_ms);
}

std::optional<uint32_t> route_source(uint32_t dst) {
    auto s = open_datagram();
    if (!s) return std::nullopt;
    // The discard port: connecting a datagram socket sends nothing.
    const auto connected = connect(*s, dst, 9);
    if (!connected) return std::nullopt;
    const auto local = local_endpoint(*s);
    if (!local) return std::nullopt;
    return local->addr;
}

namespace {

std::atomic<int> abandoned{0};

}  // namespace

namespace limited {

void add_abandoned() {
    ++abandoned;
}

void drop_abandoned() {
    --abandoned;
}

}  // namespace limited

int abandoned_lookups() {
    return abandoned;
}

struct NameCache::State {
    Lookup lookup;
    std::chrono::milliseconds limit;
    std::mutex m;
    std::map<uint32_t, std::string> names;
};

NameCache::NameCache(Lookup lookup, std::chrono::milliseconds limit)
    : state_(std::make_shared<State>()) {
    state_->lookup = std::move(lookup);
    state_->limit = limit;
}

std::string NameCache::operator()(uint32_t addr) {
    {
        std::lock_guard lock(state_->m);
        if (const auto it = state_->names.find(addr); it != state_->names.end()) return it->second;
    }
    // Two callers asking for one address at once both ask: rare enough (a
    // trace's hops and a sweep's hosts differ) to keep this simple.
    const auto answer = run_limited<std::string>(
        [state = state_, addr] {
            std::string name = state->lookup(addr);
            std::lock_guard lock(state->m);
            state->names[addr] = name;  // a late answer replaces the time-out's
            return name;
        },
        state_->limit);
    if (answer.value) return *answer.value;
    if (answer.timed_out) {
        std::lock_guard lock(state_->m);
        state_->names.emplace(addr, std::string());  // unless the answer came meanwhile
    }
    return {};
}

std::string reverse_lookup(uint32_t addr) {
    // Never destroyed: abandoned look-ups may still answer at exit.
    static NameCache* const names = new NameCache(sys::reverse_lookup, kLookupLimit);
    return (*names)(addr);
}

Result<uint32_t> resolve_ipv4(const std::string& name) {
    if (const auto literal = ip::parse_ipv4(name)) return *literal;
    auto answer =
        run_limited<Result<uint32_t>>([name] { return sys::resolve_ipv4(name); }, kLookupLimit);
    if (answer.value) return std::move(*answer.value);
    return make_error(ErrorKind::timed_out, "No se pudo resolver " + name +
                                                ": el servidor de nombres no respondió en " +
                                                proc::seconds_text(kLookupLimit) + " s.");
}

}  // namespace core::net
