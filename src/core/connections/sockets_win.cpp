// winsock2 must come before windows.h, and both before the IP helper headers.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <iphlpapi.h>
#include <netioapi.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "core/base/winutf.h"
#include "core/connections/sockets.h"

namespace core::sockets {
namespace {

std::string system_message(DWORD err) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n ? wide_to_utf8(std::wstring_view(text, n)) : "Error " + std::to_string(err);
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out;
}

Error failed(DWORD err) {
    // OpenProcess says "invalid parameter" for an id that names no process.
    if (err == ERROR_INVALID_PARAMETER) return make_error(ErrorKind::not_found, {});
    if (err == ERROR_ACCESS_DENIED) return make_error(ErrorKind::denied, {});
    return make_error(ErrorKind::failed,
                      sys_error_text(sys_error_of_win32(err), system_message(err)));
}

Error no_such_process() {
    return make_error(ErrorKind::not_found, {});
}

std::string file_name(std::string path) {
    const size_t slash = path.find_last_of("\\/");
    if (slash != std::string::npos) path.erase(0, slash + 1);
    return path;
}

std::string text_of(int family, const void* addr) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(family, const_cast<void*>(addr), buf, sizeof buf)) return {};
    return buf;
}

int port_of(DWORD raw) {
    return ntohs(static_cast<u_short>(raw & 0xFFFF));
}

std::optional<Endpoint> endpoint(int family, const void* addr, DWORD raw_port) {
    const int port = port_of(raw_port);
    if (port == 0) return std::nullopt;
    return Endpoint{text_of(family, addr), port};
}

std::string win_state(DWORD s) {
    switch (s) {
        case MIB_TCP_STATE_CLOSED:
            return "CLOSE";
        case MIB_TCP_STATE_LISTEN:
            return "LISTEN";
        case MIB_TCP_STATE_SYN_SENT:
            return "SYN_SENT";
        case MIB_TCP_STATE_SYN_RCVD:
            return "SYN_RECV";
        case MIB_TCP_STATE_ESTAB:
            return "ESTABLISHED";
        case MIB_TCP_STATE_FIN_WAIT1:
            return "FIN_WAIT";
        case MIB_TCP_STATE_FIN_WAIT2:
            return "FIN_WAIT";
        case MIB_TCP_STATE_CLOSE_WAIT:
            return "CLOSE_WAIT";
        case MIB_TCP_STATE_CLOSING:
            return "CLOSING";
        case MIB_TCP_STATE_LAST_ACK:
            return "LAST_ACK";
        case MIB_TCP_STATE_TIME_WAIT:
            return "TIME_WAIT";
        case MIB_TCP_STATE_DELETE_TCB:
            return "DELETE_TCB";
        default:
            return {};
    }
}

std::optional<int> owner(DWORD pid) {
    if (pid == 0) return std::nullopt;
    return static_cast<int>(pid);
}

// The table grows between the size query and the read: retry a few times.
template <typename Fetch>
DWORD fetch_table(std::vector<unsigned char>& buf, Fetch fetch) {
    DWORD size = 0;
    DWORD rc = fetch(nullptr, &size);
    for (int tries = 0; tries < 5 && rc == ERROR_INSUFFICIENT_BUFFER; ++tries) {
        buf.resize(size + 4096);
        size = static_cast<DWORD>(buf.size());
        rc = fetch(buf.data(), &size);
    }
    return rc;
}

bool refused(DWORD rc) {
    return rc == ERROR_ACCESS_DENIED;
}

struct Handle {
    HANDLE h = nullptr;
    ~Handle() {
        if (h) CloseHandle(h);
    }
};

Result<std::string> image_path(HANDLE h) {
    std::wstring buf(32768, L'\0');
    DWORD size = static_cast<DWORD>(buf.size());
    if (!QueryFullProcessImageNameW(h, 0, buf.data(), &size)) return failed(GetLastError());
    return wide_to_utf8(std::wstring_view(buf.data(), size));
}

// The creation time, in 100 ns steps since 1601.
Result<uint64_t> creation_time(HANDLE h) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(h, &created, &exited, &kernel, &user)) return failed(GetLastError());
    return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

Status open_query(int pid, Handle& out) {
    if (pid <= 0) return no_such_process();
    out.h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!out.h) return failed(GetLastError());
    return {};
}

}  // namespace

Listing list_sockets(Via) {
    Listing out;
    std::vector<unsigned char> buf;
    for (int family : {AF_INET, AF_INET6}) {
        DWORD rc = fetch_table(buf, [&](void* p, DWORD* size) {
            return GetExtendedTcpTable(p, size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
        });
        if (refused(rc)) return Listing{true, {}};
        if (rc == NO_ERROR && family == AF_INET) {
            const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
            for (DWORD i = 0; i < t->dwNumEntries; ++i) {
                const auto& r = t->table[i];
                Socket s;
                s.stream = true;
                s.local = endpoint(AF_INET, &r.dwLocalAddr, r.dwLocalPort);
                if (r.dwState != MIB_TCP_STATE_LISTEN)
                    s.remote = endpoint(AF_INET, &r.dwRemoteAddr, r.dwRemotePort);
                s.state = win_state(r.dwState);
                s.pid = owner(r.dwOwningPid);
                out.sockets.push_back(std::move(s));
            }
        } else if (rc == NO_ERROR) {
            const auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buf.data());
            for (DWORD i = 0; i < t->dwNumEntries; ++i) {
                const auto& r = t->table[i];
                Socket s;
                s.stream = true;
                s.local = endpoint(AF_INET6, r.ucLocalAddr, r.dwLocalPort);
                if (r.dwState != MIB_TCP_STATE_LISTEN)
                    s.remote = endpoint(AF_INET6, r.ucRemoteAddr, r.dwRemotePort);
                s.state = win_state(r.dwState);
                s.pid = owner(r.dwOwningPid);
                out.sockets.push_back(std::move(s));
            }
        }
    }
    for (int family : {AF_INET, AF_INET6}) {
        DWORD rc = fetch_table(buf, [&](void* p, DWORD* size) {
            return GetExtendedUdpTable(p, size, FALSE, family, UDP_TABLE_OWNER_PID, 0);
        });
        if (refused(rc)) return Listing{true, {}};
        if (rc == NO_ERROR && family == AF_INET) {
            const auto* t = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID*>(buf.data());
            for (DWORD i = 0; i < t->dwNumEntries; ++i) {
                const auto& r = t->table[i];
                Socket s;
                s.local = endpoint(AF_INET, &r.dwLocalAddr, r.dwLocalPort);
                s.pid = owner(r.dwOwningPid);
                out.sockets.push_back(std::move(s));
            }
        } else if (rc == NO_ERROR) {
            const auto* t = reinterpret_cast<const MIB_UDP6TABLE_OWNER_PID*>(buf.data());
            for (DWORD i = 0; i < t->dwNumEntries; ++i) {
                const auto& r = t->table[i];
                Socket s;
                s.local = endpoint(AF_INET6, r.ucLocalAddr, r.dwLocalPort);
                s.pid = owner(r.dwOwningPid);
                out.sockets.push_back(std::move(s));
            }
        }
    }
    return out;
}

Result<std::string> process_name(int pid) {
    Result<std::string> path = process_exe(pid);
    if (!path) return path;
    return file_name(std::move(*path));
}

Result<std::string> process_exe(int pid) {
    Handle h;
    if (Status s = open_query(pid, h)) return std::move(*s);
    return image_path(h.h);
}

Result<std::string> process_user(int pid) {
    Handle h;
    if (Status s = open_query(pid, h)) return std::move(*s);
    Handle token;
    if (!OpenProcessToken(h.h, TOKEN_QUERY, &token.h)) return failed(GetLastError());
    DWORD size = 0;
    GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> info(size ? size : 1);
    if (!GetTokenInformation(token.h, TokenUser, info.data(), size, &size))
        return failed(GetLastError());
    PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    wchar_t name[256], domain[256];
    DWORD name_len = 256, domain_len = 256;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, sid, name, &name_len, domain, &domain_len, &use))
        return failed(GetLastError());
    std::wstring full = domain_len ? std::wstring(domain, domain_len) + L"\\" : std::wstring();
    full.append(name, name_len);
    return wide_to_utf8(full);
}

Result<uint64_t> process_start(int pid) {
    Handle h;
    if (Status s = open_query(pid, h)) return std::move(*s);
    return creation_time(h.h);
}

Process::Process(int pid) : pid_(pid) {
    if (pid <= 0) {
        opened_ = no_such_process();
        return;
    }
    handle_ = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                          FALSE, static_cast<DWORD>(pid));
    if (!handle_) {
        opened_ = failed(GetLastError());
        return;
    }
    // A process that ended lives on while anyone holds a handle to it; it is
    // gone all the same.
    if (WaitForSingleObject(static_cast<HANDLE>(handle_), 0) == WAIT_OBJECT_0)
        opened_ = no_such_process();
}

Process::~Process() {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

Result<std::string> Process::name() const {
    // Without a handle the opening failed and says why.
    if (!handle_) return opened_.value_or(no_such_process());
    Result<std::string> path = image_path(static_cast<HANDLE>(handle_));
    if (!path) return path;
    return file_name(std::move(*path));
}

Result<uint64_t> Process::start_time() const {
    if (!handle_) return opened_.value_or(no_such_process());
    return creation_time(static_cast<HANDLE>(handle_));
}

// The handle keeps the process, and so its id, from being released.
Status Process::still_held() const {
    return {};
}

// Windows has no polite request a console-less process must answer:
// terminating is the request, and the kill repeats it.
Status Process::terminate() {
    if (!handle_) return opened_;
    if (TerminateProcess(static_cast<HANDLE>(handle_), 1)) return {};
    const DWORD err = GetLastError();
    DWORD code = 0;
    // Terminating a process that is already on its way out reports access denied.
    if (GetExitCodeProcess(static_cast<HANDLE>(handle_), &code) && code != STILL_ACTIVE) return {};
    return failed(err);
}

Status Process::kill() {
    return terminate();
}

bool Process::wait(std::chrono::milliseconds limit) {
    if (!handle_) return true;
    return WaitForSingleObject(static_cast<HANDLE>(handle_), static_cast<DWORD>(limit.count())) ==
           WAIT_OBJECT_0;
}

namespace {
// Adapters in the system's order with their connection names, as the
// interface listing names them.
std::vector<std::pair<NET_LUID, std::string>> adapters() {
    std::vector<std::pair<NET_LUID, std::string>> out;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buf;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int tries = 0; tries < 4 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
        buf.resize(size);
        rc = GetAdaptersAddresses(AF_UNSPEC,
                                  GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                                      GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_UNICAST,
                                  nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()),
                                  &size);
    }
    if (rc != NO_ERROR) return out;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next)
        out.emplace_back(a->Luid, wide_to_utf8(a->FriendlyName));
    return out;
}

struct IfTable {
    MIB_IF_TABLE2* table = nullptr;
    ~IfTable() {
        if (table) FreeMibTable(table);
    }
    const MIB_IF_ROW2* find(const NET_LUID& luid) const {
        if (!table) return nullptr;
        for (ULONG i = 0; i < table->NumEntries; ++i)
            if (table->Table[i].InterfaceLuid.Value == luid.Value) return &table->Table[i];
        return nullptr;
    }
};
}  // namespace

std::vector<Link> links() {
    std::vector<Link> out;
    IfTable t;
    if (GetIfTable2(&t.table) != NO_ERROR) return out;
    for (const auto& [luid, name] : adapters()) {
        const MIB_IF_ROW2* r = t.find(luid);
        if (!r) continue;
        Link l;
        l.name = name;
        l.up = r->OperStatus == IfOperStatusUp;
        const ULONG64 bps = std::max(r->ReceiveLinkSpeed, r->TransmitLinkSpeed);
        l.speed_mbps =
            bps == ~0ULL ? 0 : static_cast<int>(std::min<ULONG64>(bps / 1000000, 1u << 30));
        l.mtu = static_cast<int>(r->Mtu);
        out.push_back(std::move(l));
    }
    return out;
}

std::vector<Counters> counters() {
    std::vector<Counters> out;
    IfTable t;
    if (GetIfTable2(&t.table) != NO_ERROR) return out;
    for (const auto& [luid, name] : adapters()) {
        const MIB_IF_ROW2* r = t.find(luid);
        if (!r) continue;
        Counters c;
        c.name = name;
        c.bytes_sent = r->OutOctets;
        c.bytes_recv = r->InOctets;
        c.errin = r->InErrors;
        c.errout = r->OutErrors;
        c.dropin = r->InDiscards;
        c.dropout = r->OutDiscards;
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace core::sockets
