#pragma once
// What a server's refusal was, for the readers that go on without what the
// account may not see (the server monitor, database security). Decided by
// the server code the engine's driver reported with the error, never by its
// message, which may quote any name or number ("t1142").

#include "core/app_error.hpp"
#include "db/provider/db_provider.hpp"

namespace quorvel::db {

// Whether `error` is a Query error with which `provider`'s server refused a
// statement for want of rights: each engine's codes are its
// `is_rights_refusal` overload (PostgreSQL 42501; MySQL and MariaDB 1044,
// 1142, 1143, 1227, 1370; SQL Server 229, 230, 262, 297, 300, 916, 15247;
// Oracle ORA-01031 and ORA-00942). False for every other error, those
// without a code included.
bool is_rights_refusal(const DbProvider& provider, const core::AppError& error);

}  // namespace quorvel::db
