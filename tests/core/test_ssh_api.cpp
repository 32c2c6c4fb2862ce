// Our own declarations of libssh's constants must match the library's header
// wherever that header exists (the Windows build has none and relies on this).
#include <gtest/gtest.h>

#include "core/net/ssh_api.h"

#if __has_include(<libssh/libssh.h>)
#include <libssh/libssh.h>

namespace ssh = core::ssh;

static_assert(ssh::RC_OK == SSH_OK);
static_assert(ssh::RC_ERROR == SSH_ERROR);
static_assert(ssh::RC_AGAIN == SSH_AGAIN);
static_assert(ssh::RC_EOF == SSH_EOF);

static_assert(ssh::AUTH_SUCCESS == SSH_AUTH_SUCCESS);
static_assert(ssh::AUTH_DENIED == SSH_AUTH_DENIED);
static_assert(ssh::AUTH_PARTIAL == SSH_AUTH_PARTIAL);
static_assert(ssh::AUTH_ERROR == SSH_AUTH_ERROR);
static_assert(ssh::AUTH_INFO == SSH_AUTH_INFO);
static_assert(ssh::AUTH_AGAIN == SSH_AUTH_AGAIN);
static_assert(ssh::AUTH_METHOD_PASSWORD == SSH_AUTH_METHOD_PASSWORD);
static_assert(ssh::AUTH_METHOD_INTERACTIVE == SSH_AUTH_METHOD_INTERACTIVE);

static_assert(ssh::KNOWN_HOSTS_ERROR == SSH_KNOWN_HOSTS_ERROR);
static_assert(ssh::KNOWN_HOSTS_NOT_FOUND == SSH_KNOWN_HOSTS_NOT_FOUND);
static_assert(ssh::KNOWN_HOSTS_UNKNOWN == SSH_KNOWN_HOSTS_UNKNOWN);
static_assert(ssh::KNOWN_HOSTS_OK == SSH_KNOWN_HOSTS_OK);
static_assert(ssh::KNOWN_HOSTS_CHANGED == SSH_KNOWN_HOSTS_CHANGED);
static_assert(ssh::KNOWN_HOSTS_OTHER == SSH_KNOWN_HOSTS_OTHER);

static_assert(ssh::PUBLICKEY_HASH_SHA256 == SSH_PUBLICKEY_HASH_SHA256);

static_assert(ssh::OPTIONS_HOST == SSH_OPTIONS_HOST);
static_assert(ssh::OPTIONS_PORT == SSH_OPTIONS_PORT);
static_assert(ssh::OPTIONS_USER == SSH_OPTIONS_USER);
static_assert(ssh::OPTIONS_KNOWNHOSTS == SSH_OPTIONS_KNOWNHOSTS);
static_assert(ssh::OPTIONS_TIMEOUT == SSH_OPTIONS_TIMEOUT);
static_assert(ssh::OPTIONS_KEY_EXCHANGE == SSH_OPTIONS_KEY_EXCHANGE);
static_assert(ssh::OPTIONS_HOSTKEYS == SSH_OPTIONS_HOSTKEYS);
static_assert(ssh::OPTIONS_GLOBAL_KNOWNHOSTS == SSH_OPTIONS_GLOBAL_KNOWNHOSTS);
static_assert(ssh::OPTIONS_PROCESS_CONFIG == SSH_OPTIONS_PROCESS_CONFIG);

// The entry points' shapes, with libssh's opaque handles mapped onto ours (those
// taking its enums are checked through the constants above).
template <typename T>
struct Ours {
    using type = T;
};
template <>
struct Ours<ssh_session> {
    using type = ssh::session;
};
template <>
struct Ours<ssh_channel> {
    using type = ssh::channel;
};
template <>
struct Ours<ssh_key> {
    using type = ssh::key;
};
template <>
struct Ours<ssh_key*> {
    using type = ssh::key*;
};

template <typename Theirs>
struct Mapped;
template <typename R, typename... A>
struct Mapped<R (*)(A...)> {
    using type = typename Ours<R>::type (*)(typename Ours<A>::type...);
};

#define QV_SAME_SHAPE(field, fn) \
    static_assert(std::is_same_v<decltype(ssh::Api::field), Mapped<decltype(&fn)>::type>, #fn)

QV_SAME_SHAPE(new_session, ssh_new);
QV_SAME_SHAPE(free_session, ssh_free);
QV_SAME_SHAPE(connect, ssh_connect);
QV_SAME_SHAPE(disconnect, ssh_disconnect);
QV_SAME_SHAPE(set_blocking, ssh_set_blocking);
QV_SAME_SHAPE(get_server_publickey, ssh_get_server_publickey);
QV_SAME_SHAPE(clean_pubkey_hash, ssh_clean_pubkey_hash);
QV_SAME_SHAPE(string_free_char, ssh_string_free_char);
QV_SAME_SHAPE(key_free, ssh_key_free);
QV_SAME_SHAPE(session_export_known_hosts_entry, ssh_session_export_known_hosts_entry);
QV_SAME_SHAPE(userauth_password, ssh_userauth_password);
QV_SAME_SHAPE(userauth_list, ssh_userauth_list);
QV_SAME_SHAPE(userauth_kbdint, ssh_userauth_kbdint);
QV_SAME_SHAPE(userauth_kbdint_getnprompts, ssh_userauth_kbdint_getnprompts);
QV_SAME_SHAPE(userauth_kbdint_getprompt, ssh_userauth_kbdint_getprompt);
QV_SAME_SHAPE(userauth_kbdint_setanswer, ssh_userauth_kbdint_setanswer);
QV_SAME_SHAPE(channel_new, ssh_channel_new);
QV_SAME_SHAPE(channel_open_session, ssh_channel_open_session);
QV_SAME_SHAPE(channel_request_pty_size, ssh_channel_request_pty_size);
QV_SAME_SHAPE(channel_request_shell, ssh_channel_request_shell);
QV_SAME_SHAPE(channel_write, ssh_channel_write);
QV_SAME_SHAPE(channel_poll_timeout, ssh_channel_poll_timeout);
QV_SAME_SHAPE(channel_read_timeout, ssh_channel_read_timeout);
QV_SAME_SHAPE(channel_is_eof, ssh_channel_is_eof);
QV_SAME_SHAPE(channel_close, ssh_channel_close);
QV_SAME_SHAPE(channel_free, ssh_channel_free);

TEST(SshApi, DeclarationsMatchTheLibraryHeader) {
    SUCCEED() << "checked at compile time";
}
#else
TEST(SshApi, DeclarationsMatchTheLibraryHeader) {
    GTEST_SKIP() << "libssh's header is not available on this system";
}
#endif
