// libssh, opened on first use: each libssh function the SSH tunnel calls, with
// the header's signature, forwarded to the library's own
// (core/library_on_first_use.hpp). A function newly called needs its line here.

#include <libssh/libssh.h>
#include <libssh/server.h>

#include "core/library_on_first_use.hpp"

namespace {
constexpr quorvel::core::SharedLibrary kLibssh{
    .soname = QUORVEL_LIBSSH_SONAME, .needed_for = "SSH tunnels", .error = &quorvel::core::AppError::ssh};
}  // namespace

#define QUORVEL_LIBSSH(name) quorvel::core::library_function<kLibssh, &name>(#name)

// Hidden, so that in the checking builds' shared library these do not stand
// in for the library's own functions in a program that links it directly.
#pragma GCC visibility push(hidden)
extern "C" {
const char* ssh_get_error(void* error) { return QUORVEL_LIBSSH(ssh_get_error)(error); }
const char* ssh_key_type_to_char(enum ssh_keytypes_e type) { return QUORVEL_LIBSSH(ssh_key_type_to_char)(type); }
enum ssh_keytypes_e ssh_key_type(const ssh_key key) { return QUORVEL_LIBSSH(ssh_key_type)(key); }
int ssh_channel_close(ssh_channel channel) { return QUORVEL_LIBSSH(ssh_channel_close)(channel); }
int ssh_channel_is_closed(ssh_channel channel) { return QUORVEL_LIBSSH(ssh_channel_is_closed)(channel); }
int ssh_channel_is_eof(ssh_channel channel) { return QUORVEL_LIBSSH(ssh_channel_is_eof)(channel); }
int ssh_channel_is_open(ssh_channel channel) { return QUORVEL_LIBSSH(ssh_channel_is_open)(channel); }
int ssh_channel_open_forward(ssh_channel channel, const char* remotehost, int remoteport, const char* sourcehost,
                             int localport) {
  return QUORVEL_LIBSSH(ssh_channel_open_forward)(channel, remotehost, remoteport, sourcehost, localport);
}
int ssh_channel_read_nonblocking(ssh_channel channel, void* dest, uint32_t count, int is_stderr) {
  return QUORVEL_LIBSSH(ssh_channel_read_nonblocking)(channel, dest, count, is_stderr);
}
int ssh_channel_send_eof(ssh_channel channel) { return QUORVEL_LIBSSH(ssh_channel_send_eof)(channel); }
int ssh_channel_write(ssh_channel channel, const void* data, uint32_t len) {
  return QUORVEL_LIBSSH(ssh_channel_write)(channel, data, len);
}
int ssh_connect(ssh_session session) { return QUORVEL_LIBSSH(ssh_connect)(session); }
int ssh_event_add_fd(ssh_event event, socket_t fd, short events, ssh_event_callback cb, void* userdata) {
  return QUORVEL_LIBSSH(ssh_event_add_fd)(event, fd, events, cb, userdata);
}
int ssh_event_add_session(ssh_event event, ssh_session session) {
  return QUORVEL_LIBSSH(ssh_event_add_session)(event, session);
}
int ssh_event_dopoll(ssh_event event, int timeout) { return QUORVEL_LIBSSH(ssh_event_dopoll)(event, timeout); }
int ssh_event_remove_fd(ssh_event event, socket_t fd) { return QUORVEL_LIBSSH(ssh_event_remove_fd)(event, fd); }
int ssh_event_remove_session(ssh_event event, ssh_session session) {
  return QUORVEL_LIBSSH(ssh_event_remove_session)(event, session);
}
int ssh_get_error_code(void* error) { return QUORVEL_LIBSSH(ssh_get_error_code)(error); }
int ssh_get_server_publickey(ssh_session session, ssh_key* key) {
  return QUORVEL_LIBSSH(ssh_get_server_publickey)(session, key);
}
int ssh_is_connected(ssh_session session) { return QUORVEL_LIBSSH(ssh_is_connected)(session); }
int ssh_options_set(ssh_session session, enum ssh_options_e type, const void* value) {
  return QUORVEL_LIBSSH(ssh_options_set)(session, type, value);
}
int ssh_pki_export_pubkey_base64(const ssh_key key, char** b64_key) {
  return QUORVEL_LIBSSH(ssh_pki_export_pubkey_base64)(key, b64_key);
}
int ssh_pki_import_privkey_base64(const char* b64_key, const char* passphrase, ssh_auth_callback auth_fn,
                                  void* auth_data, ssh_key* pkey) {
  return QUORVEL_LIBSSH(ssh_pki_import_privkey_base64)(b64_key, passphrase, auth_fn, auth_data, pkey);
}
int ssh_send_keepalive(ssh_session session) { return QUORVEL_LIBSSH(ssh_send_keepalive)(session); }
int ssh_userauth_password(ssh_session session, const char* username, const char* password) {
  return QUORVEL_LIBSSH(ssh_userauth_password)(session, username, password);
}
int ssh_userauth_publickey(ssh_session session, const char* username, const ssh_key privkey) {
  return QUORVEL_LIBSSH(ssh_userauth_publickey)(session, username, privkey);
}
socket_t ssh_get_fd(ssh_session session) { return QUORVEL_LIBSSH(ssh_get_fd)(session); }
ssh_channel ssh_channel_new(ssh_session session) { return QUORVEL_LIBSSH(ssh_channel_new)(session); }
ssh_event ssh_event_new() { return QUORVEL_LIBSSH(ssh_event_new)(); }
ssh_session ssh_new() { return QUORVEL_LIBSSH(ssh_new)(); }
void ssh_channel_free(ssh_channel channel) { QUORVEL_LIBSSH(ssh_channel_free)(channel); }
void ssh_disconnect(ssh_session session) { QUORVEL_LIBSSH(ssh_disconnect)(session); }
void ssh_event_free(ssh_event event) { QUORVEL_LIBSSH(ssh_event_free)(event); }
void ssh_free(ssh_session session) { QUORVEL_LIBSSH(ssh_free)(session); }
void ssh_key_free(ssh_key key) { QUORVEL_LIBSSH(ssh_key_free)(key); }
void ssh_set_blocking(ssh_session session, int blocking) { QUORVEL_LIBSSH(ssh_set_blocking)(session, blocking); }
void ssh_string_free_char(char* s) { QUORVEL_LIBSSH(ssh_string_free_char)(s); }
}
#pragma GCC visibility pop

#undef QUORVEL_LIBSSH
