// winsock2 before windows.h, and both before the IP helper headers.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <iphlpapi.h>

#include <icmpapi.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/net/icmp_echo.h"

namespace core::net::icmp {
namespace {

using clock = SweepSchedule::clock;

// Requests in flight at once: each holds an event and a reply buffer until
// the system settles it.
constexpr size_t kSlots = 1024;
constexpr size_t kReplyBuffer = sizeof(ICMP_ECHO_REPLY) + 64 + 8 + 64;
constexpr std::array<char, 8> kPayload = {'Q', 'v', 'E', 'c', 'h', 'o', 0, 1};

struct Slot {
    HANDLE event = nullptr;
    bool busy = false;
    size_t index = 0;
    clock::time_point sent_at;
    std::array<unsigned char, kReplyBuffer> reply{};
};

// Closes the echo handle and every event however the sweep ends; waits for
// the requests still in flight first, as their buffers are written until then.
struct Echo {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::vector<std::unique_ptr<Slot>> slots;
    ~Echo() {
        for (auto& s : slots) {
            if (s->busy) WaitForSingleObject(s->event, INFINITE);
            CloseHandle(s->event);
        }
        if (handle != INVALID_HANDLE_VALUE) IcmpCloseHandle(handle);
    }
};

}  // namespace

std::optional<Mode> available_mode() {
    const HANDLE h = IcmpCreateFile();
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    IcmpCloseHandle(h);
    return Mode::system_api;
}

Status sweep(const std::vector<uint32_t>& targets, const SweepPlan& plan,
             const std::function<void(size_t index, double rtt_ms)>& on_reply,
             const std::function<void()>& idle, const std::atomic<bool>* stop,
             const std::function<void(size_t done, size_t total)>& progress) {
    Echo echo;
    echo.handle = IcmpCreateFile();
    if (echo.handle == INVALID_HANDLE_VALUE)
        return make_error(ErrorKind::unavailable, "IcmpCreateFile falló");
    // Each request's own limit: its one-second wait; a stop then ends the
    // sweep once the requests in flight are settled, within that second.
    const DWORD limit = DWORD(std::min<long long>(plan.wait.count(), 1000));

    const auto stopped = [&] { return stop && stop->load(); };
    SweepSchedule schedule(targets.size(), plan, clock::now());
    auto free_slot = [&]() -> Slot* {
        for (auto& s : echo.slots)
            if (!s->busy) return s.get();
        if (echo.slots.size() >= kSlots) return nullptr;
        auto s = std::make_unique<Slot>();
        s->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!s->event) return nullptr;
        echo.slots.push_back(std::move(s));
        return echo.slots.back().get();
    };
    while (!stopped() && !schedule.finished(clock::now())) {
        for (Slot* slot = free_slot(); slot; slot = free_slot()) {
            const auto now = clock::now();
            const auto i = schedule.next_send(now);
            if (!i) break;
            slot->index = *i;
            slot->sent_at = now;
            ResetEvent(slot->event);
            const DWORD rc =
                IcmpSendEcho2(echo.handle, slot->event, nullptr, nullptr, htonl(targets[*i]),
                              const_cast<char*>(kPayload.data()), WORD(kPayload.size()), nullptr,
                              slot->reply.data(), DWORD(slot->reply.size()), limit);
            // Pending is the usual answer; anything else settled at once
            // (no route: this try goes unanswered).
            slot->busy = rc == 0 && GetLastError() == ERROR_IO_PENDING;
            schedule.sent(*i, now);
        }
        bool any = false;
        for (auto& s : echo.slots) {
            if (!s->busy || WaitForSingleObject(s->event, 0) != WAIT_OBJECT_0) continue;
            s->busy = false;
            any = true;
            const auto at = clock::now();
            if (IcmpParseReplies(s->reply.data(), DWORD(s->reply.size())) == 0) continue;
            const auto* r = reinterpret_cast<const ICMP_ECHO_REPLY*>(s->reply.data());
            if (r->Status != IP_SUCCESS || ntohl(r->Address) != targets[s->index]) continue;
            // The system's round trip is in whole milliseconds; under one,
            // ours (polled) bounds it.
            if (const auto rtt = schedule.answered(s->index, at))
                on_reply(s->index,
                         r->RoundTripTime > 0 ? double(r->RoundTripTime) : std::min(*rtt, 1.0));
        }
        if (!any) Sleep(5);
        schedule.tick(clock::now(), idle, progress);
    }
    if (!stopped() && progress) progress(targets.size(), targets.size());
    return {};
}

}  // namespace core::net::icmp
