#pragma once

#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <sys/time.h>
#endif

// The packet facility: libpcap (Npcap's wpcap.dll on Windows), opened at run
// time. The declarations below are the library's documented ABI, declared here
// so that neither its headers nor its import library are needed to build.
namespace core::pcap {

struct pcap;  // pcap_t, opaque
using pcap_t = pcap;

struct pkthdr {
    timeval ts;       // time stamp
    uint32_t caplen;  // bytes captured
    uint32_t len;     // bytes on the wire
};

struct bpf_insn {
    uint16_t code;
    uint8_t jt;
    uint8_t jf;
    uint32_t k;
};

struct bpf_program {
    unsigned int bf_len;
    bpf_insn* bf_insns;
};

struct pcap_addr {
    pcap_addr* next;
    sockaddr* addr;
    sockaddr* netmask;
    sockaddr* broadaddr;
    sockaddr* dstaddr;
};

struct pcap_if {
    pcap_if* next;
    char* name;
    char* description;
    pcap_addr* addresses;
    uint32_t flags;
};

using handler = void (*)(unsigned char* user, const pkthdr* h, const unsigned char* bytes);

constexpr int ERRBUF_SIZE = 256;
constexpr int DLT_EN10MB = 1;
constexpr int DLT_RAW = 12;
constexpr int DLT_LINUX_SLL = 113;
constexpr int DLT_LINUX_SLL2 = 276;
constexpr int NETMASK_UNKNOWN = static_cast<int>(0xffffffff);
constexpr int ERROR_BREAK = -2;  // pcap_loop ended by pcap_breakloop
constexpr int IF_LOOPBACK = 0x1;
constexpr int IF_UP = 0x2;
constexpr int IF_RUNNING = 0x4;

// Every function the engines use. A library without one of them counts as missing.
struct Api {
    int (*findalldevs)(pcap_if**, char*);
    void (*freealldevs)(pcap_if*);
    pcap_t* (*open_live)(const char*, int, int, int, char*);
    pcap_t* (*create)(const char*, char*);
    int (*set_snaplen)(pcap_t*, int);
    int (*set_promisc)(pcap_t*, int);
    int (*set_timeout)(pcap_t*, int);
    int (*set_immediate_mode)(pcap_t*, int);
    int (*set_buffer_size)(pcap_t*, int);
    int (*activate)(pcap_t*);
    void (*close)(pcap_t*);
    int (*compile)(pcap_t*, bpf_program*, const char*, int, uint32_t);
    int (*setfilter)(pcap_t*, bpf_program*);
    void (*freecode)(bpf_program*);
    int (*next_ex)(pcap_t*, pkthdr**, const unsigned char**);
    int (*loop)(pcap_t*, int, handler, unsigned char*);
    int (*dispatch)(pcap_t*, int, handler, unsigned char*);
    void (*breakloop)(pcap_t*);
    int (*sendpacket)(pcap_t*, const unsigned char*, int);
    char* (*geterr)(pcap_t*);
    int (*datalink)(pcap_t*);
    int (*setnonblock)(pcap_t*, int, char*);
    pcap_t* (*open_dead)(int, int);
    const char* (*lib_version)();
    const char* (*statustostr)(int);
    int (*set_datalink)(pcap_t*, int);
    pcap_t* (*open_offline)(const char*, char*);
    int (*offline_filter)(const bpf_program*, const pkthdr*, const unsigned char*);
    // Optional (libpcap 1.10, Npcap 1.0 and later): null when missing.
    int (*init)(unsigned int, char*) = nullptr;
    // Optional (libpcap only; Npcap has none): null when missing.
    int (*get_selectable_fd)(pcap_t*) = nullptr;
};

// The loaded facility, or nullptr when it is missing. Loaded once, on first
// use, safely from any thread.
const Api* api();

// Why the facility is missing (empty when it is loaded).
const char* load_error();

}  // namespace core::pcap
