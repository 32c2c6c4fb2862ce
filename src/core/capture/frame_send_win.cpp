#include "core/capture/frame_send.h"

namespace core::capture::sys {

const char* const FRAMES_NEEDED =
    "La detección requiere Npcap y ejecutar el programa como administrador para enviar tramas "
    "Ethernet propias. Sin ellos solo podría enviarse un datagrama normal, al que responde "
    "cualquier host activo, esté o no en modo promiscuo: no se acusa a nadie.";

Result<net::Socket> open_frame_socket(const std::string&) {
    // Windows gives raw sockets no link layer: frames go out through Npcap only.
    return make_error(ErrorKind::unavailable, "sin Npcap no se pueden enviar tramas");
}

Status send_frame(const net::Socket&, std::span<const uint8_t>) {
    return make_error(ErrorKind::unavailable, "sin Npcap no se pueden enviar tramas");
}

}  // namespace core::capture::sys
