#include "core/net/pcap_api.h"

#include <string>

#include "core/base/dynlib.h"
#include "core/net/pcap_api_sys.h"

namespace core::pcap {
namespace {

bool resolve_all(const DynLib& lib, Api& a, std::string& missing) {
#define QV_PCAP(field, symbol) \
    if (!resolve(lib, a.field, symbol)) missing = symbol;
    QV_PCAP(findalldevs, "pcap_findalldevs")
    QV_PCAP(freealldevs, "pcap_freealldevs")
    QV_PCAP(open_live, "pcap_open_live")
    QV_PCAP(create, "pcap_create")
    QV_PCAP(set_snaplen, "pcap_set_snaplen")
    QV_PCAP(set_promisc, "pcap_set_promisc")
    QV_PCAP(set_timeout, "pcap_set_timeout")
    QV_PCAP(set_immediate_mode, "pcap_set_immediate_mode")
    QV_PCAP(set_buffer_size, "pcap_set_buffer_size")
    QV_PCAP(activate, "pcap_activate")
    QV_PCAP(close, "pcap_close")
    QV_PCAP(compile, "pcap_compile")
    QV_PCAP(setfilter, "pcap_setfilter")
    QV_PCAP(freecode, "pcap_freecode")
    QV_PCAP(next_ex, "pcap_next_ex")
    QV_PCAP(loop, "pcap_loop")
    QV_PCAP(dispatch, "pcap_dispatch")
    QV_PCAP(breakloop, "pcap_breakloop")
    QV_PCAP(sendpacket, "pcap_sendpacket")
    QV_PCAP(geterr, "pcap_geterr")
    QV_PCAP(datalink, "pcap_datalink")
    QV_PCAP(setnonblock, "pcap_setnonblock")
    QV_PCAP(open_dead, "pcap_open_dead")
    QV_PCAP(lib_version, "pcap_lib_version")
    QV_PCAP(statustostr, "pcap_statustostr")
    QV_PCAP(set_datalink, "pcap_set_datalink")
    QV_PCAP(open_offline, "pcap_open_offline")
    QV_PCAP(offline_filter, "pcap_offline_filter")
#undef QV_PCAP
    // File names and messages in UTF-8, as the rest of the program speaks;
    // without it Npcap takes file names in the ANSI code page.
    constexpr unsigned int kCharEncUtf8 = 1;  // PCAP_CHAR_ENC_UTF_8
    resolve(lib, a.get_selectable_fd, "pcap_get_selectable_fd");
    if (missing.empty() && resolve(lib, a.init, "pcap_init")) {
        char error[256] = {};
        a.init(kCharEncUtf8, error);
    }
    return missing.empty();
}

bool lists_devices(const Api& a) {
    pcap_if* devices = nullptr;
    char error[ERRBUF_SIZE] = {};
    if (a.findalldevs(&devices, error) != 0) return false;
    const bool any = devices != nullptr;
    if (devices) a.freealldevs(devices);
    return any;
}

struct Loaded {
    Facility<Api> facility;
    Absence absence = Absence::none;
};

Loaded load() {
    Loaded l{load_library(resolve_all)};
    Facility<Api>& f = l.facility;
    if (f.ok && (!kDriverService || lists_devices(f.api))) return l;
    l.absence = absence_of(f.ok, kDriverService ? driver_service() : DriverService::absent);
    if (l.absence == Absence::service_stopped && f.ok) {
        // Loaded, but nothing can be opened through it: the fallbacks serve.
        f.ok = false;
        f.error = "el servicio npcap está detenido";
    }
    return l;
}

const Loaded& loaded() {
    static const Loaded l = load();
    return l;
}

}  // namespace

Absence absence_of(bool loaded, DriverService service) {
    if (service == DriverService::stopped) return Absence::service_stopped;
    return loaded ? Absence::none : Absence::not_installed;
}

const Api* api() {
    return loaded().facility.get();
}

const char* load_error() {
    return loaded().facility.error.c_str();
}

Absence absence() {
    return loaded().absence;
}

}  // namespace core::pcap
