#include "core/net/ssh_api.h"

#include <string>

#include "core/base/dynlib.h"
#include "core/base/platform.h"

namespace core::ssh {
namespace {

bool resolve_all(const DynLib& lib, Api& a, std::string& missing) {
#define QV_SSH(field, symbol) \
    if (!resolve(lib, a.field, symbol)) missing = symbol;
    QV_SSH(new_session, "ssh_new")
    QV_SSH(free_session, "ssh_free")
    QV_SSH(options_set, "ssh_options_set")
    QV_SSH(connect, "ssh_connect")
    QV_SSH(disconnect, "ssh_disconnect")
    QV_SSH(set_blocking, "ssh_set_blocking")
    QV_SSH(get_error, "ssh_get_error")
    QV_SSH(get_server_publickey, "ssh_get_server_publickey")
    QV_SSH(get_publickey_hash, "ssh_get_publickey_hash")
    QV_SSH(clean_pubkey_hash, "ssh_clean_pubkey_hash")
    QV_SSH(get_fingerprint_hash, "ssh_get_fingerprint_hash")
    QV_SSH(string_free_char, "ssh_string_free_char")
    QV_SSH(key_free, "ssh_key_free")
    QV_SSH(key_type, "ssh_key_type")
    QV_SSH(key_type_to_char, "ssh_key_type_to_char")
    QV_SSH(session_is_known_server, "ssh_session_is_known_server")
    QV_SSH(session_export_known_hosts_entry, "ssh_session_export_known_hosts_entry")
    QV_SSH(userauth_password, "ssh_userauth_password")
    QV_SSH(userauth_list, "ssh_userauth_list")
    QV_SSH(userauth_kbdint, "ssh_userauth_kbdint")
    QV_SSH(userauth_kbdint_getnprompts, "ssh_userauth_kbdint_getnprompts")
    QV_SSH(userauth_kbdint_getprompt, "ssh_userauth_kbdint_getprompt")
    QV_SSH(userauth_kbdint_setanswer, "ssh_userauth_kbdint_setanswer")
    QV_SSH(channel_new, "ssh_channel_new")
    QV_SSH(channel_open_session, "ssh_channel_open_session")
    QV_SSH(channel_request_pty_size, "ssh_channel_request_pty_size")
    QV_SSH(channel_request_shell, "ssh_channel_request_shell")
    QV_SSH(channel_write, "ssh_channel_write")
    QV_SSH(channel_poll_timeout, "ssh_channel_poll_timeout")
    QV_SSH(channel_read_timeout, "ssh_channel_read_timeout")
    QV_SSH(channel_is_eof, "ssh_channel_is_eof")
    QV_SSH(channel_close, "ssh_channel_close")
    QV_SSH(channel_free, "ssh_channel_free")
#undef QV_SSH
    return missing.empty();
}

const Facility<Api>& loaded() {
    static const Facility<Api> f =
        kOnWindows ? load_facility<Api>({"ssh.dll", "libssh.dll"}, resolve_all)
                   : load_facility<Api>({"libssh.so.4", "libssh.so"}, resolve_all);
    return f;
}

}  // namespace

const Api* api() {
    return loaded().get();
}

const char* load_error() {
    return loaded().error.c_str();
}

}  // namespace core::ssh
