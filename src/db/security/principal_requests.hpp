/*
 * Pairs each request struct with a constexpr record_description that ties its members to the keys
 * of the incoming record. The pointer parameter of these overloads only selects the type and is
 * not read. The create and alter requests hold a PrincipalOptions, whose fields are described at
 * the request's own level by the two helpers shared with the details record, so a field added to
 * those helpers appears in all three.
 */
#pragma once
// The requests of the database security commands, as the front end sends
// them under the argument `request`. Keys not declared are ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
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
  // Left optional so that an absent host stays distinct from an empty one, which on MariaDB names
  // a role.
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
  // Unset means the sender did not say, which a plain false could not express.
  std::optional<bool> is_superuser{};
  PrincipalOptions options{};
};

constexpr auto record_description(const CreatePrincipalRequest*) {
  using R = CreatePrincipalRequest;
  // tuple_cat keeps the order given, so isSuperuser lands after sslSubject and before canCreateDb.
  // The last helper declares memberOfRoles and grants as required, even though both may be empty
  // lists.
  return core::describe_record_fields<R>(
      "CreatePrincipalRequest",
      std::tuple_cat(std::tuple{core::required("connectionId", &R::connection_id), core::required("name", &R::name),
                                core::field("host", &R::host), core::required("canLogin", &R::can_login),
                                core::field("password", &R::password)},
                     principal_limit_fields(&R::options), std::tuple{core::field("isSuperuser", &R::is_superuser)},
                     principal_right_fields(&R::options)));
}

struct AlterPrincipalRequest {
  std::string connection_id{};
  std::string name{};
  std::optional<std::string> host{};
  // Optional here, unlike in the create request, so that an alteration can leave the login right
  // unmentioned.
  std::optional<bool> can_login{};
  std::optional<std::string> password{};
  // Travels beside the password and is required, so the wish to change it is stated apart from the
  // text itself.
  bool change_password = false;
  std::optional<bool> is_superuser{};
  PrincipalOptions options{};
  // Kept apart from options.grants, which holds the grants to give; the alter list puts its
  // revokes before its grants.
  std::vector<DbGrantDefinition> grants_to_revoke{};
};

constexpr auto record_description(const AlterPrincipalRequest*) {
  using R = AlterPrincipalRequest;
  return core::describe_record_fields<R>(
      "AlterPrincipalRequest",
      std::tuple_cat(std::tuple{core::required("connectionId", &R::connection_id), core::required("name", &R::name),
                                core::field("host", &R::host), core::field("canLogin", &R::can_login),
                                core::field("password", &R::password),
                                core::required("changePassword", &R::change_password)},
                     principal_limit_fields(&R::options), std::tuple{core::field("isSuperuser", &R::is_superuser)},
                     principal_right_fields(&R::options),
                     std::tuple{core::required("grantsToRevoke", &R::grants_to_revoke)}));
}

struct DropPrincipalRequest {
  std::string connection_id{};
  std::string name{};
  std::optional<std::string> host{};
  // The key is described as required, so the default mainly serves requests built in code.
  PrincipalKind kind = PrincipalKind::kUser;
};

constexpr auto record_description(const DropPrincipalRequest*) {
  return core::describe_record<DropPrincipalRequest>(
      "DropPrincipalRequest", core::required("connectionId", &DropPrincipalRequest::connection_id),
      core::required("name", &DropPrincipalRequest::name), core::field("host", &DropPrincipalRequest::host),
      core::required("kind", &DropPrincipalRequest::kind));
}

}  // namespace quorvel::db::security
