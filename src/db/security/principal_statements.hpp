#pragma once
// The statement lists that create, alter and drop a principal, for one
// engine. Each statement comes in two forms: the text that runs, carrying the
// password, and the text shown (previews, results, error quotes), where every
// password literal reads "[REDACTED]". Pure text work: nothing is sent.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/model/engine.hpp"
#include "db/security/principal_requests.hpp"

namespace quorvel::db::security {

inline constexpr std::string_view kPasswordMask = "[REDACTED]";

struct PrincipalStatement {
  std::string text{};                  // what runs
  std::string shown{};                 // the same with every password masked
  std::vector<std::string> secrets{};  // the password texts written into `text`
  bool operator==(const PrincipalStatement&) const = default;
};

// The shown forms of `statements`, in order.
std::vector<std::string> shown_statements(const std::vector<PrincipalStatement>& statements);

// What a password literal carries on the server: by default the password
// itself; PostgreSQL's apply hands in the server's verifier instead, so the
// clear password never travels in a statement.
using PasswordEncoder = std::function<std::string(std::string_view role, std::string_view password)>;

// The options of the four MySQL resource limits present, in fixed order.
std::vector<std::string> mysql_resource_limits(std::optional<std::uint32_t> max_connections,
                                               std::optional<std::uint32_t> max_questions,
                                               std::optional<std::uint32_t> max_updates,
                                               std::optional<std::uint32_t> max_user_connections);

// The MySQL REQUIRE clause of a TLS requirement, or none. Throws AppError
// (Query) for an SSL type that is not one word of letters, digits and
// underscores.
std::optional<std::string> mysql_require_clause(const std::optional<std::string>& ssl_type,
                                                const std::optional<std::string>& ssl_cipher,
                                                const std::optional<std::string>& ssl_issuer,
                                                const std::optional<std::string>& ssl_subject);

// The list that creates the principal of `request`: the CREATE statements,
// then its grants, then its memberships. Throws AppError (Query): the name
// and host checks, the SQLite refusal, a missing password, a privilege name
// or object the engine cannot take, an Oracle password holding '"'.
std::vector<PrincipalStatement> build_create_principal_statements(DbType type, const CreatePrincipalRequest& request,
                                                                  const PasswordEncoder& encode = {});

// The list that alters the principal of `request` (possibly empty): its own
// ALTER statements, then revokes, grants and memberships. Throws as creation
// does, but a missing password only leaves the password alone.
std::vector<PrincipalStatement> build_alter_principal_statements(DbType type, const AlterPrincipalRequest& request,
                                                                 const PasswordEncoder& encode = {});

// The one text that drops the principal of `request`. Throws AppError
// (Query): the name and host checks, the SQLite refusal.
PrincipalStatement build_drop_principal_statement(DbType type, const DropPrincipalRequest& request);

}  // namespace quorvel::db::security
