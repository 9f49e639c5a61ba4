// Database security: the users, logins and roles of the server behind an open
// connection with their details and grants, and their creation, alteration
// and removal, each previewed before it is applied. Previews and results show
// "[REDACTED]" for every password; PostgreSQL passwords travel as the
// server's verifier.

#include <variant>

#include "app/command_args.hpp"
#include "commands/command_connection.hpp"
#include "commands/command_table.hpp"
#include "commands/statement_preview.hpp"
#include "db/postgres/pg_password.hpp"
#include "db/security/grant_listing.hpp"
#include "db/security/principal_apply.hpp"
#include "db/security/principal_details.hpp"
#include "db/security/principal_listing.hpp"
#include "db/security/principal_requests.hpp"
#include "db/security/principal_statements.hpp"
#include "db/security/security_context.hpp"

namespace quorvel::commands {
namespace {

namespace security = db::security;

// What a password literal carries when the list is run: on PostgreSQL the
// verifier the server would store, so neither the statement nor a server log
// line of its failure holds the clear password. A read-only connection runs
// nothing, so nothing is asked of it.
security::PasswordEncoder running_encoder(const CommandConnection& resolved) {
  // An empty encoder is the answer for another engine or a read-only connection; callers pass it
  // on to the statement builder as it is.
  if (resolved.type != db::DbType::kPostgresql || resolved.live->read_only) return {};
  // get_if gives null when the variant holds another alternative, so the handle is reached only if
  // the provider really is the PostgreSQL one, whatever the recorded type says.
  const auto* postgres = std::get_if<db::PostgresProvider>(&resolved.live->provider);
  if (postgres == nullptr) return {};
  // The lambda is returned and outlives this call, so it takes its own copy of the handle instead
  // of keeping `postgres`, a pointer into the provider. No verifier is made yet: that happens each
  // time the encoder is called with a role and its password.
  return [handle = postgres->handle](std::string_view role, std::string_view password) {
    return db::postgres::pg_password_verifier(handle, role, password);
  };
}

std::vector<security::DbPrincipal> list_db_principals(app::AppState& state,
                                                      const security::ListPrincipalsRequest& request) {
  // Resolving yields the live connection and its database type together. The listing needs both,
  // as each engine keeps its accounts in different system catalogs; the other read commands follow
  // the same pattern.
  const CommandConnection resolved = resolve_command_connection(state, request.connection_id);
  return security::list_db_principals(*resolved.live, resolved.type);
}

security::DbPrincipalDetails get_db_principal_details(app::AppState& state,
                                                      const security::PrincipalLookupRequest& request) {
  const CommandConnection resolved = resolve_command_connection(state, request.connection_id);
  // The host goes along with the name because MySQL tells accounts apart by both:
  // 'app'@'localhost' and 'app'@'%' are two accounts with their own details.
  return security::read_principal_details(*resolved.live, resolved.type, request.name, request.host);
}

std::vector<security::DbGrant> get_db_principal_grants(app::AppState& state,
                                                       const security::PrincipalLookupRequest& request) {
  const CommandConnection resolved = resolve_command_connection(state, request.connection_id);
  // Takes the same name and host pair as the details command, so one lookup request sent to both
  // describes the same account.
  return security::read_principal_grants(*resolved.live, resolved.type, request.name, request.host);
}

security::DbSecurityContext get_db_security_context(app::AppState& state, const std::string& connection_id) {
  const CommandConnection resolved = resolve_command_connection(state, connection_id);
  return security::read_security_context(*resolved.live, resolved.type);
}

StatementPreview preview_create_principal(app::AppState& state, const security::CreatePrincipalRequest& request) {
  // Even a preview has to resolve the connection, because its type decides the SQL that is built.
  // The statements are not run here.
  const CommandConnection resolved = resolve_command_connection(state, request.connection_id);
  // No encoder is passed, so a preview asks for no verifier. shown_statements then turns the built
  // list into the texts meant for display.
  return StatementPreview{
      security::shown_statements(security::build_create_principal_statements(resolved.type, request))};
}

std::vector<std::string> apply_create_principal(app::AppState& state, const security::CreatePrincipalRequest& request) {
  const CommandConnection resolved = resolve_command_connection(state, request.connection_id);
  // The list is built afresh from the request, not taken from an earlier preview, so a preview
  // describes this run only if both get the same request. The encoder comes from the same resolved
  // connection that runs the statements, so a verifier is made for the server that will receive
  // it.
  return security::apply_principal_statements(
      *resolved.live, security::build_create_principal_statements(resolved.type, request, running_encoder(resolved)));
}

StatementPreview preview_alter_principal(app::AppState& state, const security::AlterPrincipalRequest& request) {
  const CommandConnection resolved = resolve_command_connection(state, request.connection_id);
  // Same path as the creation preview, with the builder for alterations: built without an encoder,
  // then reduced to display texts.
  return StatementPreview{
      security::shown_statements(security::build_alter_principal_statements(resolved.type, request))};
}

std::vector<std::string> apply_alter_principal(app::AppState& state, const security::AlterPrincipalRequest& request) {
  const CommandConnection resolved = resolve_command_connection(state, request.connection_id);
  // An alteration can set a new password, so the encoder is needed here as it is on creation;
  // without it PostgreSQL would not be sent a verifier.
  return security::apply_principal_statements(
      *resolved.live, security::build_alter_principal_statements(resolved.type, request, running_encoder(resolved)));
}

StatementPreview preview_drop_principal(app::AppState& state, const security::DropPrincipalRequest& request) {
  const CommandConnection resolved = resolve_command_connection(state, request.connection_id);
  // A drop is a single statement, so its shown text is taken directly. The outer braces make the
  // preview, the inner ones its list of one element.
  return StatementPreview{{security::build_drop_principal_statement(resolved.type, request).shown}};
}

std::vector<std::string> apply_drop_principal(app::AppState& state, const security::DropPrincipalRequest& request) {
  const CommandConnection resolved = resolve_command_connection(state, request.connection_id);
  // The braces wrap the one statement in a list, so a drop goes through the same apply function as
  // the other changes. It carries no password and therefore needs no encoder.
  return security::apply_principal_statements(*resolved.live,
                                              {security::build_drop_principal_statement(resolved.type, request)});
}

}  // namespace

void register_security_commands(app::CommandTable& table) {
  using app::async_command;
  using app::args::named;
  using app::args::state;
  // Each of these descriptors serves two commands, so a preview and its apply read the request
  // under the same key and as the same type. The key is "request" for all four; only the type
  // differs.
  const auto lookup = named<security::PrincipalLookupRequest>("request");
  const auto create = named<security::CreatePrincipalRequest>("request");
  const auto alter = named<security::AlterPrincipalRequest>("request");
  const auto drop = named<security::DropPrincipalRequest>("request");
  table.add(async_command("list_db_principals", &list_db_principals, state(),
                          named<security::ListPrincipalsRequest>("request")));
  table.add(async_command("get_db_principal_details", &get_db_principal_details, state(), lookup));
  table.add(async_command("get_db_principal_grants", &get_db_principal_grants, state(), lookup));
  // The one command here that takes the connection id by itself; the others carry it inside their
  // request.
  table.add(async_command("get_db_security_context", &get_db_security_context, state(),
                          named<std::string>("connectionId")));
  table.add(async_command("preview_create_principal", &preview_create_principal, state(), create));
  table.add(async_command("apply_create_principal", &apply_create_principal, state(), create));
  table.add(async_command("preview_alter_principal", &preview_alter_principal, state(), alter));
  table.add(async_command("apply_alter_principal", &apply_alter_principal, state(), alter));
  table.add(async_command("preview_drop_principal", &preview_drop_principal, state(), drop));
  table.add(async_command("apply_drop_principal", &apply_drop_principal, state(), drop));
}

}  // namespace quorvel::commands
