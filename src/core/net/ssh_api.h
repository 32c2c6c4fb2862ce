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

// The library's documented constants that the switch reader uses. Named apart
// from libssh's own macros so both can meet in one translation unit.
inline constexpr int RC_OK = 0;      // SSH_OK
inline constexpr int RC_ERROR = -1;  // SSH_ERROR
inline constexpr int RC_AGAIN = -2;  // SSH_AGAIN
inline constexpr int RC_EOF = -127;  // SSH_EOF

inline constexpr int AUTH_SUCCESS = 0;  // SSH_AUTH_SUCCESS
inline constexpr int AUTH_DENIED = 1;   // SSH_AUTH_DENIED
inline constexpr int AUTH_PARTIAL = 2;  // SSH_AUTH_PARTIAL
inline constexpr int AUTH_INFO = 3;     // SSH_AUTH_INFO: keyboard-interactive prompts wait
inline constexpr int AUTH_AGAIN = 4;    // SSH_AUTH_AGAIN: non-blocking call not done yet
inline constexpr int AUTH_ERROR = -1;   // SSH_AUTH_ERROR

// ssh_userauth_list's bits (SSH_AUTH_METHOD_*)
inline constexpr int AUTH_METHOD_PASSWORD = 0x0002;
inline constexpr int AUTH_METHOD_INTERACTIVE = 0x0010;

// enum ssh_known_hosts_e
inline constexpr int KNOWN_HOSTS_ERROR = -2;
inline constexpr int KNOWN_HOSTS_NOT_FOUND = -1;
inline constexpr int KNOWN_HOSTS_UNKNOWN = 0;
inline constexpr int KNOWN_HOSTS_OK = 1;
inline constexpr int KNOWN_HOSTS_CHANGED = 2;
inline constexpr int KNOWN_HOSTS_OTHER = 3;

// enum ssh_publickey_hash_type
inline constexpr int PUBLICKEY_HASH_SHA256 = 2;

// enum ssh_options_e
inline constexpr int OPTIONS_HOST = 0;           // const char*
inline constexpr int OPTIONS_PORT = 1;           // const unsigned int*
inline constexpr int OPTIONS_USER = 4;           // const char*
inline constexpr int OPTIONS_KNOWNHOSTS = 8;     // const char*, "%" escapes expanded
inline constexpr int OPTIONS_TIMEOUT = 9;        // const long*, seconds
inline constexpr int OPTIONS_KEY_EXCHANGE = 24;  // const char*, comma-separated, preferred first
inline constexpr int OPTIONS_HOSTKEYS = 25;      // const char*, comma-separated, preferred first
inline constexpr int OPTIONS_GLOBAL_KNOWNHOSTS = 35;  // const char*, "%" escapes expanded
inline constexpr int OPTIONS_PROCESS_CONFIG = 38;     // const bool*

struct Api {
    session (*new_session)();
    void (*free_session)(session);
    int (*options_set)(session, int, const void*);
    int (*connect)(session);
    void (*disconnect)(session);
    void (*set_blocking)(session, int);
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
    int (*session_export_known_hosts_entry)(session, char**);
    int (*userauth_password)(session, const char*, const char*);
    int (*userauth_list)(session, const char*);
    int (*userauth_kbdint)(session, const char*, const char*);
    int (*userauth_kbdint_getnprompts)(session);
    const char* (*userauth_kbdint_getprompt)(session, unsigned int, char*);
    int (*userauth_kbdint_setanswer)(session, unsigned int, const char*);
    channel (*channel_new)(session);
    int (*channel_open_session)(channel);
    int (*channel_request_pty_size)(channel, const char*, int, int);
    int (*channel_request_shell)(channel);
    int (*channel_write)(channel, const void*, uint32_t);
    int (*channel_poll_timeout)(channel, int, int);
    int (*channel_read_timeout)(channel, void*, uint32_t, int, int);
    int (*channel_is_eof)(channel);
    int (*channel_close)(channel);
    void (*channel_free)(channel);
};

// The loaded client, or nullptr when it is missing. Loaded once, thread-safe.
const Api* api();
const char* load_error();

}  // namespace core::ssh
