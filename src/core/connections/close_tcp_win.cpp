// winsock2.h before iphlpapi.h (see neighbors_win.cpp).
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>

#include "core/connections/close_tcp.h"

namespace core::connections {

OpResult close_tcp(const TcpEnds& ends) {
    if (ends.v6) return {false, "Windows solo permite cerrar conexiones TCP sobre IPv4."};
    in_addr local{}, remote{};
    if (inet_pton(AF_INET, ends.local_ip.c_str(), &local) != 1 ||
        inet_pton(AF_INET, ends.remote_ip.c_str(), &remote) != 1)
        return {false, "La conexión no tiene direcciones válidas."};
    MIB_TCPROW row{};
    row.dwState = MIB_TCP_STATE_DELETE_TCB;
    row.dwLocalAddr = local.s_addr;
    row.dwLocalPort = htons(ends.local_port);
    row.dwRemoteAddr = remote.s_addr;
    row.dwRemotePort = htons(ends.remote_port);
    const std::string name = ends_text(ends);
    switch (const DWORD err = SetTcpEntry(&row)) {
        case NO_ERROR:
            return {true, "Conexión cerrada: " + name + "."};
        case ERROR_ACCESS_DENIED:
        case ERROR_MR_MID_NOT_FOUND:  // what it says to a user without the rights
            return {false, "Cerrar una conexión requiere ejecutar Quorvel como administrador."};
        case ERROR_NOT_FOUND:
            return {false, "La conexión " + name + " ya no existe."};
        default:
            return {false, "No se pudo cerrar la conexión " + name + " (error " +
                               std::to_string(err) + ")."};
    }
}

}  // namespace core::connections
