#pragma once
// The requests of the database security commands, as the front end sends
// them under the argument `request`. Keys not declared are ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "db/security/security_records.hpp"

namespace quorvel::db::security {

struct ListPrincipalsRequest {
  std::string connection_id{};
};

constexpr auto record_description(const ListPrincipalsRequest*) {
  return core::describe_record<ListPrincipalsRequest>(
      "ListPrincipalsRequest", core::required("connectionId", &ListPrincipalsRequest::connection_id));
}

// The request of the details and of the grant listing: MySQL and MariaDB
// read `host` (none means "%").
struct PrincipalLookupRequest {
  std::string connection_id{};
  std::string name{};
  std::optional<std::string> host{};
};

constexpr auto record_description(const PrincipalLookupRequest*) {
  return core::describe_record<PrincipalLookupRequest>(
      "PrincipalLookupRequest", core::required("connectionId", &PrincipalLookupRequest::connection_id),
      core::required("name", &PrincipalLookupRequest::name), core::field("host", &PrincipalLookupRequest::host));
}

struct CreatePrincipalRequest {
  std::string connection_id{};
  std::string name{};
  std::optional<std::string> host{};
  bool can_login = false;
  std::optional<std::string> password{};
  std::optional<std::string> plugin{};
  std::optional<std::uint32_t> max_connections{};
  std::optional<std::uint32_t> max_questions{};
  std::optional<std::uint32_t> max_updates{};
  std::optional<std::uint32_t> max_user_connections{};
  std::optional<std::string> ssl_type{};
  std::optional<std::string> ssl_cipher{};
  std::optional<std::string> ssl_issuer{};
  std::optional<std::string> ssl_subject{};
  std::optional<bool> is_superuser{};
  std::optional<bool> can_create_db{};
  std::optional<bool> can_create_role{};
  std::optional<bool> can_replicate{};
  std::optional<std::int32_t> connection_limit{};
  std::optional<std::string> valid_until{};
  std::vector<std::string> member_of_roles{};
  std::vector<DbGrantDefinition> grants{};
};

constexpr auto record_description(const CreatePrincipalRequest*) {
  using R = CreatePrincipalRequest;
  return core::describe_record<R>(
      "CreatePrincipalRequest", core::required("connectionId", &R::connection_id), core::required("name", &R::name),
      core::field("host", &R::host), core::required("canLogin", &R::can_login), core::field("password", &R::password),
      core::field("plugin", &R::plugin), core::field("maxConnections", &R::max_connections),
      core::field("maxQuestions", &R::max_questions), core::field("maxUpdates", &R::max_updates),
      core::field("maxUserConnections", &R::max_user_connections), core::field("sslType", &R::ssl_type),
      core::field("sslCipher", &R::ssl_cipher), core::field("sslIssuer", &R::ssl_issuer),
      core::field("sslSubject", &R::ssl_subject), core::field("isSuperuser", &R::is_superuser),
      core::field("canCreateDb", &R::can_create_db), core::field("canCreateRole", &R::can_create_role),
      core::field("canReplicate", &R::can_replicate), core::field("connectionLimit", &R::connection_limit),
      core::field("validUntil", &R::valid_until), core::required("memberOfRoles", &R::member_of_roles),
      core::required("grants", &R::grants));
}

struct AlterPrincipalRequest {
  std::string connection_id{};
  std::string name{};
  std::optional<std::string> host{};
  std::optional<bool> can_login{};
  std::optional<std::string> password{};
  bool change_password = false;
  std::optional<std::string> plugin{};
  std::optional<std::uint32_t> max_connections{};
  std::optional<std::uint32_t> max_questions{};
  std::optional<std::uint32_t> max_updates{};
  std::optional<std::uint32_t> max_user_connections{};
  std::optional<std::string> ssl_type{};
  std::optional<std::string> ssl_cipher{};
  std::optional<std::string> ssl_issuer{};
  std::optional<std::string> ssl_subject{};
  std::optional<bool> is_superuser{};
  std::optional<bool> can_create_db{};
  std::optional<bool> can_create_role{};
  std::optional<bool> can_replicate{};
  std::optional<std::int32_t> connection_limit{};
  std::optional<std::string> valid_until{};
  std::vector<std::string> member_of_roles{};
  std::vector<DbGrantDefinition> grants{};
  std::vector<DbGrantDefinition> grants_to_revoke{};
};

constexpr auto record_description(const AlterPrincipalRequest*) {
  using R = AlterPrincipalRequest;
  return core::describe_record<R>(
      "AlterPrincipalRequest", core::required("connectionId", &R::connection_id), core::required("name", &R::name),
      core::field("host", &R::host), core::field("canLogin", &R::can_login), core::field("password", &R::password),
      core::required("changePassword", &R::change_password), core::field("plugin", &R::plugin),
      core::field("maxConnections", &R::max_connections), core::field("maxQuestions", &R::max_questions),
      core::field("maxUpdates", &R::max_updates), core::field("maxUserConnections", &R::max_user_connections),
      core::field("sslType", &R::ssl_type), core::field("sslCipher", &R::ssl_cipher),
      core::field("sslIssuer", &R::ssl_issuer), core::field("sslSubject", &R::ssl_subject),
      core::field("isSuperuser", &R::is_superuser), core::field("canCreateDb", &R::can_create_db),
      core::field("canCreateRole", &R::can_create_role), core::field("canReplicate", &R::can_replicate),
      core::field("connectionLimit", &R::connection_limit), core::field("validUntil", &R::valid_until),
      core::required("memberOfRoles", &R::member_of_roles), core::required("grants", &R::grants),
      core::required("grantsToRevoke", &R::grants_to_revoke));
}

struct DropPrincipalRequest {
  std::string connection_id{};
  std::string name{};
  std::optional<std::string> host{};
  PrincipalKind kind = PrincipalKind::kUser;
};

constexpr auto record_description(const DropPrincipalRequest*) {
  return core::describe_record<DropPrincipalRequest>(
      "DropPrincipalRequest", core::required("connectionId", &DropPrincipalRequest::connection_id),
      core::required("name", &DropPrincipalRequest::name), core::field("host", &DropPrincipalRequest::host),
      core::required("kind", &DropPrincipalRequest::kind));
}

}  // namespace quorvel::db::security
