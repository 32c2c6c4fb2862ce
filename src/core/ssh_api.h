#pragma once

#include <cstddef>
#include <cstdint>

// The SSH client: libssh, opened at run time. Only the handful of documented
// entry points the switch reader needs are declared here, so neither libssh's
// headers nor its import library are needed to build.
namespace core::ssh {

struct session_struct;
struct channel_struct;
struct key_struct;
using session = session_struct*;
using channel = channel_struct*;
using key = key_struct*;

struct Api {
    session (*new_session)();
    void (*free_session)(session);
    int (*options_set)(session, int, const void*);
    int (*connect)(session);
    void (*disconnect)(session);
    const char* (*get_error)(void*);
    int (*get_server_publickey)(session, key*);
    int (*get_publickey_hash)(const key, int, unsigned char**, size_t*);
    void (*clean_pubkey_hash)(unsigned char**);
    char* (*get_fingerprint_hash)(int, unsigned char*, size_t);
    void (*string_free_char)(char*);
    void (*key_free)(key);
    int (*key_type)(const key);
    const char* (*key_type_to_char)(int);
    int (*session_is_known_server)(session);
    int (*session_update_known_hosts)(session);
    int (*userauth_password)(session, const char*, const char*);
    channel (*channel_new)(session);
    int (*channel_open_session)(channel);
    int (*channel_request_pty)(channel);
    int (*channel_request_shell)(channel);
    int (*channel_write)(channel, const void*, uint32_t);
    int (*channel_read_timeout)(channel, void*, uint32_t, int, int);
    int (*channel_is_eof)(channel);
    int (*channel_close)(channel);
    void (*channel_free)(channel);
};

// The loaded client, or nullptr when it is missing. Loaded once, thread-safe.
const Api* api();
const char* load_error();

}  // namespace core::ssh
