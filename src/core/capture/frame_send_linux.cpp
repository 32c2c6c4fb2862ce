#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstring>

#include "core/capture/frame_send.h"

#include <linux/if_ether.h>
#include <netpacket/packet.h>

namespace core::capture::sys {

const char* const FRAMES_NEEDED =
    "La detección requiere el facilitador de paquetes (libpcap o un socket de paquetes) y "
    "permisos de root para enviar tramas Ethernet propias. Sin ellos solo podría enviarse un "
    "datagrama normal, al que responde cualquier host activo, esté o no en modo promiscuo: no se "
    "acusa a nadie.";

Result<net::Socket> open_frame_socket(const std::string& iface) {
    const unsigned index = if_nametoindex(iface.c_str());
    if (index == 0) return make_error(ErrorKind::not_found, "interfaz desconocida: " + iface);
    // Protocol 0: the socket only sends, nothing received is queued on it.
    net::Socket s(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
    if (!s.valid()) return net::last_error();
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_ifindex = int(index);
    if (bind(int(s.get()), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0)
        return net::last_error();
    return s;
}

Status send_frame(const net::Socket& s, std::span<const uint8_t> frame) {
    const ssize_t n = send(int(s.get()), frame.data(), frame.size(), 0);
    if (n < 0) return net::last_error();
    if (size_t(n) != frame.size()) return make_error(ErrorKind::failed, "trama enviada incompleta");
    return {};
}

}  // namespace core::capture::sys
