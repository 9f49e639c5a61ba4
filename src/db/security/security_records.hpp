#pragma once
// The records the database security commands answer with: principals, their
// details and grants, and who the connection is. The requests of the
// commands are in principal_requests.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/record.hpp"

namespace quorvel::db::security {

enum class PrincipalKind { kRole, kUser };

constexpr auto enum_description(const PrincipalKind*) {
  return core::describe_enum<PrincipalKind, 2>("PrincipalKind",
                                               {{{PrincipalKind::kRole, "role"}, {PrincipalKind::kUser, "user"}}});
}

// One user, login or role of a server.
struct DbPrincipal {
  std::string name{};
  std::optional<std::string> host{};  // MySQL and MariaDB only
  PrincipalKind kind = PrincipalKind::kUser;
  bool can_login = false;
  bool is_superuser = false;
  bool operator==(const DbPrincipal&) const = default;
};

constexpr auto record_description(const DbPrincipal*) {
  return core::describe_record<DbPrincipal>(
      "DbPrincipal", core::required("name", &DbPrincipal::name), core::field("host", &DbPrincipal::host),
      core::required("kind", &DbPrincipal::kind), core::required("canLogin", &DbPrincipal::can_login),
      core::required("isSuperuser", &DbPrincipal::is_superuser));
}

// One item of a grant listing: an object and one text of privileges (on
// MySQL the whole GRANT line, with an empty object).
struct DbGrant {
  std::string object{};
  std::string privileges{};
  bool operator==(const DbGrant&) const = default;
};

constexpr auto record_description(const DbGrant*) {
  return core::describe_record<DbGrant>("DbGrant", core::required("object", &DbGrant::object),
                                        core::required("privileges", &DbGrant::privileges));
}

// One grant as the principal dialog edits it.
struct DbGrantDefinition {
  std::string object{};
  std::vector<std::string> privileges{};
  bool operator==(const DbGrantDefinition&) const = default;
};

constexpr auto record_description(const DbGrantDefinition*) {
  return core::describe_record<DbGrantDefinition>("DbGrantDefinition",
                                                  core::required("object", &DbGrantDefinition::object),
                                                  core::required("privileges", &DbGrantDefinition::privileges));
}

// What a principal may be set to and does have, beside its name and login:
// MySQL and MariaDB's authentication plugin, hourly limits and TLS
// requirements, PostgreSQL's attributes, connection limit and validity, role
// memberships and grants. Each engine reads and writes its own fields. The
// create and alter requests and the details record share it.
struct PrincipalOptions {
  std::optional<std::string> plugin{};
  std::optional<std::uint32_t> max_connections{};
  std::optional<std::uint32_t> max_questions{};
  std::optional<std::uint32_t> max_updates{};
  std::optional<std::uint32_t> max_user_connections{};
  std::optional<std::string> ssl_type{};
  std::optional<std::string> ssl_cipher{};
  std::optional<std::string> ssl_issuer{};
  std::optional<std::string> ssl_subject{};
  std::optional<bool> can_create_db{};
  std::optional<bool> can_create_role{};
  std::optional<bool> can_replicate{};
  std::optional<std::int32_t> connection_limit{};
  std::optional<std::string> valid_until{};
  std::vector<std::string> member_of_roles{};
  std::vector<DbGrantDefinition> grants{};
  bool operator==(const PrincipalOptions&) const = default;
};

// The JSON fields of the options held in `options` of a record `R`, at the
// record's own level, in two runs: the plugin, limits and TLS fields, and
// then the attributes, memberships and grants (the requests put their
// `isSuperuser` between the two).
template <typename R>
constexpr auto principal_limit_fields(PrincipalOptions R::*options) {
  using O = PrincipalOptions;
  return std::tuple{core::field("plugin", options, &O::plugin),
                    core::field("maxConnections", options, &O::max_connections),
                    core::field("maxQuestions", options, &O::max_questions),
                    core::field("maxUpdates", options, &O::max_updates),
                    core::field("maxUserConnections", options, &O::max_user_connections),
                    core::field("sslType", options, &O::ssl_type),
                    core::field("sslCipher", options, &O::ssl_cipher),
                    core::field("sslIssuer", options, &O::ssl_issuer),
                    core::field("sslSubject", options, &O::ssl_subject)};
}

template <typename R>
constexpr auto principal_right_fields(PrincipalOptions R::*options) {
  using O = PrincipalOptions;
  return std::tuple{core::field("canCreateDb", options, &O::can_create_db),
                    core::field("canCreateRole", options, &O::can_create_role),
                    core::field("canReplicate", options, &O::can_replicate),
                    core::field("connectionLimit", options, &O::connection_limit),
                    core::field("validUntil", options, &O::valid_until),
                    core::required("memberOfRoles", options, &O::member_of_roles),
                    core::required("grants", options, &O::grants)};
}

// What one principal is and may do; each engine fills its own fields.
struct DbPrincipalDetails {
  DbPrincipal principal{};
  PrincipalOptions options{};
  bool operator==(const DbPrincipalDetails&) const = default;
};

constexpr auto record_description(const DbPrincipalDetails*) {
  using D = DbPrincipalDetails;
  return core::describe_record_fields<D>(
      "DbPrincipalDetails",
      std::tuple_cat(std::tuple{core::required("principal", &D::principal)}, principal_limit_fields(&D::options),
                     principal_right_fields(&D::options)));
}

// Who the connection is logged in as, and whether that account may manage
// principals.
struct DbSecurityContext {
  std::string current_user{};
  bool can_manage_principals = false;
  bool operator==(const DbSecurityContext&) const = default;
};

constexpr auto record_description(const DbSecurityContext*) {
  return core::describe_record<DbSecurityContext>(
      "DbSecurityContext", core::required("currentUser", &DbSecurityContext::current_user),
      core::required("canManagePrincipals", &DbSecurityContext::can_manage_principals));
}

}  // namespace quorvel::db::security
