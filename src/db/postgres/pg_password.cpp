#include "db/postgres/pg_password.hpp"

#include <libpq-fe.h>

#include "core/app_error.hpp"
#include "db/model/statement_run.hpp"
#include "db/pool/pool.hpp"
#include "db/postgres/pg_connection.hpp"

namespace quorvel::db::postgres {

std::string pg_password_verifier(const PgHandle& handle, std::string_view role, std::string_view password) {
  // Asked here rather than left to libpq, which would ask with a blocking
  // query on a connection the pool drives without blocking.
  const std::optional<PgTextRow> setting = pg_fetch_optional(handle, "SHOW password_encryption", {});
  std::string algorithm = setting && !setting->empty() && setting->front() ? *setting->front() : "scram-sha-256";
  // Servers before 10 spelled MD5 storage "on".
  if (algorithm == "on") algorithm = "md5";

  pool::Lease<PgConnection> lease = handle.pool->acquire(timeout_deadline(handle.timeout_secs));
  const std::string role_text(role);
  const std::string password_text(password);
  char* verifier = PQencryptPasswordConn(lease->raw(), password_text.c_str(), role_text.c_str(), algorithm.c_str());
  if (verifier == nullptr) {
    const std::string message = PQerrorMessage(lease->raw());
    lease.give_back();
    throw core::AppError::query("Could not encrypt the password: " + message);
  }
  std::string result(verifier);
  PQfreemem(verifier);
  lease.give_back();
  return result;
}

}  // namespace quorvel::db::postgres
