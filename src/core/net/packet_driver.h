#pragma once

// Why the packet facility is missing, in terms a user can act on. Plain
// values, without the library's declarations: the engines pass them on.
namespace core::pcap {

enum class Absence {
    none,             // loaded and usable
    not_installed,    // the library is not there, or lacks an entry point
    service_stopped,  // Windows: Npcap is installed but its driver service is stopped
};

// The state of the packet driver's system service (Npcap's "npcap").
enum class DriverService { absent, stopped, running };

// Why the facility is missing when the library did not load (`loaded`
// false) or loaded but lists no device: a stopped service explains either.
// A loaded library with its service running (or none) stays usable: the
// machine may just have no adapter.
Absence absence_of(bool loaded, DriverService service);

// This system's, fixed on first use together with api().
Absence absence();

}  // namespace core::pcap
