// Testing, saving, connecting and disconnecting connections: the commands
// that turn settings into open connections in the live-connection registry.

#include <fmt/format.h>

#include "app/command_args.hpp"
#include "commands/command_table.hpp"
#include "core/ids.hpp"
#include "core/runtime.hpp"
#include "core/unicode_text.hpp"
#include "db/connection/host_name.hpp"
#include "db/connection/connection_url.hpp"
#include "db/provider/open_connection.hpp"
#include "store/connection_secrets.hpp"
#include "pii/pii_session.hpp"
#include "sync/mark_dirty.hpp"
#include "store/writes.hpp"
#include "vault/vault.hpp"

namespace quorvel::commands {
namespace {

using app::AppHandle;
using app::AppState;

// The vault keeps a connection's main password under the bare id and its SSH secrets under these
// prefixed keys: id "c1" uses "c1", "ssh-password:c1" and "ssh-passphrase:c1". Changing a prefix
// would cut existing connections off from the secrets already stored.
std::string ssh_password_key(std::string_view id) { return fmt::format("ssh-password:{}", id); }
std::string ssh_passphrase_key(std::string_view id) { return fmt::format("ssh-passphrase:{}", id); }

// Keeps two cases apart: no SSH input at all gives nullopt, while SSH input gives a value whose
// password and passphrase may each still be unset.
std::optional<db::SshSecretInput> secrets_of(const std::optional<db::SshInput>& ssh) {
  if (!ssh) return std::nullopt;
  return db::SshSecretInput{.password = ssh->password, .passphrase = ssh->passphrase};
}

// Opens a connection from the submitted settings and throws it away again. Returning normally is
// the success answer; nothing is saved and the live-connection registry is not touched.
void test_connection(const AppHandle& app, AppState& state, db::ConnectionInput input) {
  db::parse_connection_url(input);
  std::string password;
  // A typed password wins. An absent or empty one falls back to the vault when the input names a
  // saved connection, and otherwise stays the empty string.
  if (input.password && !input.password->empty()) {
    password = *input.password;
  } else if (input.id) {
    password = state.vault->get(*input.id);
  }
  store::ConnectionRecord record = store::record_from_input(input);
  const store::SharedStore store = state.store.current();
  if (!input.ssh && input.id) {
    // A saved connection is tested through its stored tunnel, and not at all
    // when that tunnel's settings cannot be read.
    try {
      // An AppError from this lookup is swallowed, and the record then keeps the SSH settings it
      // got from the input.
      const store::ConnectionRecord stored = store::store_get_connection(*store, *input.id);
      record.ssh = stored.ssh;
      record.unreadable.ssh = stored.unreadable.ssh;
    } catch (const core::AppError&) {
    }
  }
  const db::ConnectionTarget settings = store::connection_target(record);
  // Built from the record's own host and port, not from the tunnel's, so a failure names the
  // database the user entered, as in "<error> → db.example:5432".
  const std::string target = fmt::format("{}:{}", record.host, record.port);
  const auto secrets =
      store::resolve_stored_connection_secrets(*store, *state.vault, input.id, record.ssh, secrets_of(input.ssh));
  // Only failures to open or to answer the check get the target appended. Errors from the vault,
  // the store or the settings above reach the caller unchanged. The opened connection lives inside
  // this block and is destroyed when it ends.
  try {
    db::OpenedConnection opened = db::open_connection(settings, password, secrets, app.runtime());
    db::check_alive(opened.provider);
  } catch (const core::AppError& error) {
    throw app::CommandMessageError(fmt::format("{} → {}", core::app_error_to_string(error), target));
  }
}

// Writes the SSH secrets of a save: only non-empty ones when the tunnel is
// on; both removed when it is off.
void save_ssh_secrets(vault::Vault& vault, const std::string& id, const db::SshInput& ssh) {
  if (!ssh.enabled) {
    // Each key has its own try block, so failing to remove the password does not stop the removal
    // of the passphrase.
    for (const std::string& key : {ssh_password_key(id), ssh_passphrase_key(id)}) {
      try {
        vault.remove(key);
      } catch (const core::AppError&) {
      }
    }
    return;
  }
  // An absent or empty secret leaves the stored one in place, so a save that does not send the
  // secrets again does not wipe them.
  if (ssh.password && !ssh.password->empty()) vault.set(ssh_password_key(id), *ssh.password);
  if (ssh.passphrase && !ssh.passphrase->empty()) vault.set(ssh_passphrase_key(id), *ssh.passphrase);
}

// Opens the saved connection anew after a change that an open connection
// cannot follow; a failure closes it instead (the user connects again).
void reopen_connection(const AppHandle& app, AppState& state, const store::ConnectionRecord& record) {
  // Declared outside the scopes that lock the registry, so the handle it receives is dropped only
  // after the mutex is free. Closing a connection could otherwise hold up everyone waiting for the
  // registry.
  db::SharedLiveConnection released;
  try {
    std::optional<db::ResolvedSecrets> secrets;
    try {
      // A failure here only leaves the secrets unset; the attempt to open still goes ahead and
      // decides the outcome.
      secrets = store::resolve_stored_connection_secrets(*state.store.current(), *state.vault, record.id, record.ssh,
                                                         std::nullopt);
    } catch (const core::AppError&) {
    }
    const std::string password = state.vault->get(record.id);
    // The connection is opened before the registry is locked, so a slow server does not block
    // other commands that need the mutex.
    db::PooledConnection pooled = db::open_pooled_connection(store::connection_target(record), password, secrets, app.runtime());
    std::lock_guard lock(state.connections->mutex);
    released = db::insert_live_connection(state.connections->map, record.id, std::move(pooled.connection));
  } catch (const core::AppError&) {
    // The guard taken in the try block is already released when this handler runs, so locking the
    // same mutex again cannot deadlock. The privacy data is forgotten together with the registry
    // entry.
    std::lock_guard lock(state.connections->mutex);
    released = db::remove_live_connection(state.connections->map, record.id);
    pii::forget_connection_privacy(*state.pii_session, record.id);
  }
}

// Creates or updates a connection: secrets go to the vault first, then the record to the store,
// then an open connection is brought in line, and last the record is marked for synchronisation.
store::ConnectionRecord save_connection(const AppHandle& app, AppState& state, db::ConnectionInput input) {
  db::parse_connection_url(input);
  input.host = db::normalize_host(input.host);
  const bool is_new = !input.id.has_value();
  const std::string id = is_new ? core::new_uuid_v4() : *input.id;
  // A given password is written even when it is empty. An absent one leaves an existing
  // connection's entry alone, while a new connection gets an empty entry so that later reads of
  // its id find one.
  if (input.password) {
    state.vault->set(id, *input.password);
  } else if (is_new) {
    state.vault->set(id, "");
  }
  if (input.ssh) save_ssh_secrets(*state.vault, id, *input.ssh);
  // A generated id must be put back into the input, so the stored record carries the same id as
  // the vault entries written above.
  input.id = id;
  const store::SharedStore local = state.store.current();
  const store::ConnectionRecord record = store::store_upsert_connection(*local, input);

  bool reopen = false;
  {
    // The lock covers only the lookup. The block has to end before reopen_connection runs, because
    // that function locks the same mutex itself. Switching an open connection to read-only reopens
    // it; changing only its name, with no SSH input and readable settings, does not.
    std::lock_guard lock(state.connections->mutex);
    const auto open = state.connections->map.find(id);
    // Reopening a connection whose stored settings cannot be read closes it.
    reopen = open != state.connections->map.end() &&
             (open->second->read_only != record.read_only || input.ssh.has_value() ||
              record.unreadable != store::UnreadableSettings{});
  }
  if (reopen) reopen_connection(app, state, record);
  bool still_open = false;
  {
    // Looked up again because a failed reopening removes the entry. Privacy settings are
    // registered only for a connection that is still open.
    std::lock_guard lock(state.connections->mutex);
    still_open = state.connections->map.contains(id);
  }
  if (still_open) pii::register_connection_privacy(*state.pii_session, id, record.privacy);
  sync::mark_dirty(app, state, *local, "connection", id);
  return record;
}

// Opens a saved connection and enters it in the registry, using the given password or, without
// one, the vault's. A given password counts even when it is empty.
db::EngineInfo connect(const AppHandle& app, AppState& state, const std::string& id,
                       const std::optional<std::string>& password) {
  const store::SharedStore store = state.store.current();
  const store::ConnectionRecord record = store::store_get_connection(*store, id);
  const db::ConnectionTarget target = store::connection_target(record);
  // A user name of white space alone counts as missing and is refused before any secret is read.
  // SQLite is exempt, as it has no user accounts.
  if (core::trim_unicode_white_space(record.username).empty() && record.db_type != db::DbType::kSqlite) {
    throw core::AppError::credential_missing();
  }
  const std::string secret = password ? *password : state.vault->get(id);
  const auto secrets = store::resolve_stored_connection_secrets(*store, *state.vault, id, record.ssh, std::nullopt);
  db::PooledConnection pooled = db::open_pooled_connection(target, secret, secrets, app.runtime());
  // Kept only once it proved right: a mistyped password never replaces the
  // stored one.
  if (password) state.vault->set(id, *password);
  db::SharedLiveConnection released;
  {
    std::lock_guard lock(state.connections->mutex);
    // Insertion and privacy registration share one hold of the mutex. A disconnect takes the same
    // mutex, so it cannot fall between the two and leave privacy data behind for a closed
    // connection.
    released = db::insert_live_connection(state.connections->map, id, pooled.connection);
    pii::register_connection_privacy(*state.pii_session, id, record.privacy);
  }
  return pooled.info;
}

void disconnect(AppState& state, const std::string& id) {
  // Declared before the guard on purpose: locals are destroyed in reverse order, so the mutex is
  // released first and the connection handle after it.
  db::SharedLiveConnection released;
  std::lock_guard lock(state.connections->mutex);
  released = db::remove_live_connection(state.connections->map, id);
  pii::forget_connection_privacy(*state.pii_session, id);
}

}  // namespace

void register_connection_commands(app::CommandTable& table) {
  using namespace app::args;
  using app::async_command;
  // The extractors must stand in the order of the function's parameters, and each named one gives
  // the key under which the front end sends that argument.
  table.add(async_command("test_connection", &test_connection, handle(), state(), named<db::ConnectionInput>("input")));
  table.add(async_command("save_connection", &save_connection, handle(), state(), named<db::ConnectionInput>("input")));
  table.add(async_command("connect", &connect, handle(), state(), named<std::string>("id"),
                          named<std::optional<std::string>>("password")));
  table.add(async_command("disconnect", &disconnect, state(), named<std::string>("id")));
}

}  // namespace quorvel::commands
