#pragma once
// The per-engine bodies of the browsing and editing operations, all five
// engines at once: every engine declares each function for its `DbProvider`
// alternative in its own folder (`<engine>_ops.hpp`): catalog answers, the
// engine session, the rows of an INSERT batch and its rights-refusal codes.
// The engine-neutral operations (catalog_ops.hpp, row_edit_ops.hpp,
// table_page.hpp, server_refusal.hpp, schema capture) visit the variant and
// call them, so a missing overload is a compile error. Catalog bodies apply
// the engine's own time-out and stop at the next query or table once their
// token is cancelled. `engine_user_databases` is MySQL's alone.

#include "db/model/catalog_gathering.hpp"
#include "db/model/engine_session.hpp"
#include "db/mysql/mysql_ops.hpp"
#include "db/oracle/oracle_ops.hpp"
#include "db/postgres/postgres_ops.hpp"
#include "db/provider/db_provider.hpp"
#include "db/sqlite/sqlite_ops.hpp"
#include "db/sqlserver/sqlserver_ops.hpp"
