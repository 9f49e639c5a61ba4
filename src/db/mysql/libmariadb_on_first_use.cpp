// MariaDB Connector/C, opened on first use: each of its functions the MySQL
// engine calls, with the header's signature, forwarded to the library's own
// (core/library_on_first_use.hpp). A function newly called needs its line here.

#include <mysql.h>

#include "core/library_on_first_use.hpp"

namespace {
// Constexpr because library_function takes it as a template argument. The soname comes from a
// macro set outside this file, and `error` is the factory for connection errors, so a failure
// raised through it is of the same kind as a failed connection.
constexpr quorvel::core::SharedLibrary kLibmariadb{.soname = QUORVEL_MARIADB_SONAME,
                                                   .needed_for = "MySQL and MariaDB connections",
                                                   .error = &quorvel::core::AppError::connection};
}  // namespace

// One token gives both the symbol to look up (`#name`) and the type to call it with (`&name`), so
// the two cannot drift apart. `&name` is the address of the forwarder defined below, not of the
// library's function: calling it directly would recurse without end.
#define QUORVEL_LIBMARIADB(name) quorvel::core::library_function<kLibmariadb, &name>(#name)

// Hidden, so that in the checking builds' shared library these do not stand
// in for the library's own functions in a program that links it directly.
#pragma GCC visibility push(hidden)
extern "C" {
// Only the character-set look-ups (MARIADB_CHARSET_ID, MARIADB_CHARSET_NAME)
// read an argument after `arg`, and we ask for neither.
my_bool mariadb_get_infov(MYSQL* mysql, enum mariadb_value value, void* arg, ...) {
  // C has no way to pass a `...` on to another variadic function, so just the three named
  // arguments travel. A value that reads further ones would find garbage.
  return QUORVEL_LIBMARIADB(mariadb_get_infov)(mysql, value, arg);
}
int mariadb_field_attr(MARIADB_CONST_STRING* attr, const MYSQL_FIELD* field, enum mariadb_field_attr_t type) {
  return QUORVEL_LIBMARIADB(mariadb_field_attr)(attr, field, type);
}
// Prepares and executes in one call and has no _start/_cont pair, so it holds the calling thread
// until the server answers. A cancel can end it only from outside, as MySession does with KILL
// QUERY.
int mariadb_stmt_execute_direct(MYSQL_STMT* stmt, const char* stmt_str, size_t length) {
  return QUORVEL_LIBMARIADB(mariadb_stmt_execute_direct)(stmt, stmt_str, length);
}
// For an UPDATE the server counts changed rows by default, not matched ones, and an error gives
// the all-ones value, not 0.
my_ulonglong mysql_affected_rows(MYSQL* mysql) { return QUORVEL_LIBMARIADB(mysql_affected_rows)(mysql); }
void mysql_close(MYSQL* sock) { QUORVEL_LIBMARIADB(mysql_close)(sock); }
unsigned int mysql_errno(MYSQL* mysql) { return QUORVEL_LIBMARIADB(mysql_errno)(mysql); }
// Points into the handle's own buffer, which a later call on the handle may overwrite: copy the
// text before going on.
const char* mysql_error(MYSQL* mysql) { return QUORVEL_LIBMARIADB(mysql_error)(mysql); }
MYSQL_FIELD* mysql_fetch_fields(MYSQL_RES* res) { return QUORVEL_LIBMARIADB(mysql_fetch_fields)(res); }
// Valid for the row fetched last. Needed for values that may hold NUL bytes, where strlen would
// stop short.
unsigned long* mysql_fetch_lengths(MYSQL_RES* result) { return QUORVEL_LIBMARIADB(mysql_fetch_lengths)(result); }
MYSQL_ROW mysql_fetch_row(MYSQL_RES* result) { return QUORVEL_LIBMARIADB(mysql_fetch_row)(result); }
// The pairs share one protocol. _start returns 0 when done, or a mask of MYSQL_WAIT_* events to
// wait for; _cont takes the events that occurred and answers the same way. For example, _start
// returns MYSQL_WAIT_READ, the socket turns readable, _cont(MYSQL_WAIT_READ) returns 0, and only
// then is `*ret` valid.
int mysql_fetch_row_cont(MYSQL_ROW* ret, MYSQL_RES* result, int status) {
  return QUORVEL_LIBMARIADB(mysql_fetch_row_cont)(ret, result, status);
}
int mysql_fetch_row_start(MYSQL_ROW* ret, MYSQL_RES* result) {
  return QUORVEL_LIBMARIADB(mysql_fetch_row_start)(ret, result);
}
unsigned int mysql_field_count(MYSQL* mysql) { return QUORVEL_LIBMARIADB(mysql_field_count)(mysql); }
void mysql_free_result(MYSQL_RES* result) { QUORVEL_LIBMARIADB(mysql_free_result)(result); }
// Freeing an unbuffered result reads its remaining rows off the connection, hence a waiting form.
// There is no `ret`, as the blocking call returns nothing.
int mysql_free_result_cont(MYSQL_RES* result, int status) {
  return QUORVEL_LIBMARIADB(mysql_free_result_cont)(result, status);
}
int mysql_free_result_start(MYSQL_RES* result) { return QUORVEL_LIBMARIADB(mysql_free_result_start)(result); }
// The descriptor to wait on between a _start and its _cont.
my_socket mysql_get_socket(MYSQL* mysql) { return QUORVEL_LIBMARIADB(mysql_get_socket)(mysql); }
// Applies when the returned mask holds MYSQL_WAIT_TIMEOUT: wait no longer than this, then pass
// MYSQL_WAIT_TIMEOUT to _cont.
unsigned int mysql_get_timeout_value_ms(const MYSQL* mysql) {
  return QUORVEL_LIBMARIADB(mysql_get_timeout_value_ms)(mysql);
}
// Null for statements without such a text. "Rows matched: 3  Changed: 1" is what rows_matched
// reads 3 from, where the affected count says 1.
const char* mysql_info(MYSQL* mysql) { return QUORVEL_LIBMARIADB(mysql_info)(mysql); }
MYSQL* mysql_init(MYSQL* mysql) { return QUORVEL_LIBMARIADB(mysql_init)(mysql); }
my_bool mysql_more_results(MYSQL* mysql) { return QUORVEL_LIBMARIADB(mysql_more_results)(mysql); }
int mysql_next_result_cont(int* ret, MYSQL* mysql, int status) {
  return QUORVEL_LIBMARIADB(mysql_next_result_cont)(ret, mysql, status);
}
// `*ret` ends as 0 for a further result, -1 for none and above 0 for an error.
int mysql_next_result_start(int* ret, MYSQL* mysql) { return QUORVEL_LIBMARIADB(mysql_next_result_start)(ret, mysql); }
unsigned int mysql_num_fields(MYSQL_RES* res) { return QUORVEL_LIBMARIADB(mysql_num_fields)(res); }
// What `arg` must point to depends on `option`. MYSQL_OPT_NONBLOCK has to be set before the first
// _start call on the handle.
int mysql_options(MYSQL* mysql, enum mysql_option option, const void* arg) {
  return QUORVEL_LIBMARIADB(mysql_options)(mysql, option, arg);
}
int mysql_ping_cont(int* ret, MYSQL* mysql, int status) {
  return QUORVEL_LIBMARIADB(mysql_ping_cont)(ret, mysql, status);
}
int mysql_ping_start(int* ret, MYSQL* mysql) { return QUORVEL_LIBMARIADB(mysql_ping_start)(ret, mysql); }
// Null means failure; the handle still holds the error and still has to be closed.
MYSQL* mysql_real_connect(MYSQL* mysql, const char* host, const char* user, const char* passwd, const char* db,
                          unsigned int port, const char* unix_socket, unsigned long clientflag) {
  return QUORVEL_LIBMARIADB(mysql_real_connect)(mysql, host, user, passwd, db, port, unix_socket, clientflag);
}
int mysql_real_connect_cont(MYSQL** ret, MYSQL* mysql, int status) {
  return QUORVEL_LIBMARIADB(mysql_real_connect_cont)(ret, mysql, status);
}
int mysql_real_connect_start(MYSQL** ret, MYSQL* mysql, const char* host, const char* user, const char* passwd,
                             const char* db, unsigned int port, const char* unix_socket, unsigned long clientflag) {
  return QUORVEL_LIBMARIADB(mysql_real_connect_start)(ret, mysql, host, user, passwd, db, port, unix_socket,
                                                      clientflag);
}
// `to` needs 2 * length + 1 bytes: 3 input bytes can become 6, plus the final NUL. The all-ones
// value signals failure, which bulk_insert checks for.
unsigned long mysql_real_escape_string(MYSQL* mysql, char* to, const char* from, unsigned long length) {
  return QUORVEL_LIBMARIADB(mysql_real_escape_string)(mysql, to, from, length);
}
int mysql_real_query(MYSQL* mysql, const char* q, unsigned long length) {
  return QUORVEL_LIBMARIADB(mysql_real_query)(mysql, q, length);
}
int mysql_real_query_cont(int* ret, MYSQL* mysql, int status) {
  return QUORVEL_LIBMARIADB(mysql_real_query_cont)(ret, mysql, status);
}
// `q` is not copied for the wait: it must stay alive and unchanged until the operation reports 0.
int mysql_real_query_start(int* ret, MYSQL* mysql, const char* q, unsigned long length) {
  return QUORVEL_LIBMARIADB(mysql_real_query_start)(ret, mysql, q, length);
}
const char* mysql_sqlstate(MYSQL* mysql) { return QUORVEL_LIBMARIADB(mysql_sqlstate)(mysql); }
unsigned long long mysql_stmt_affected_rows(MYSQL_STMT* stmt) {
  return QUORVEL_LIBMARIADB(mysql_stmt_affected_rows)(stmt);
}
my_bool mysql_stmt_attr_set(MYSQL_STMT* stmt, enum enum_stmt_attr_type attr_type, const void* attr) {
  return QUORVEL_LIBMARIADB(mysql_stmt_attr_set)(stmt, attr_type, attr);
}
// Copies the MYSQL_BIND records but not the buffers they point to, which are read at execution;
// BoundParams therefore has to outlive it.
my_bool mysql_stmt_bind_param(MYSQL_STMT* stmt, MYSQL_BIND* bnd) {
  return QUORVEL_LIBMARIADB(mysql_stmt_bind_param)(stmt, bnd);
}
my_bool mysql_stmt_bind_result(MYSQL_STMT* stmt, MYSQL_BIND* bnd) {
  return QUORVEL_LIBMARIADB(mysql_stmt_bind_result)(stmt, bnd);
}
my_bool mysql_stmt_close(MYSQL_STMT* stmt) { return QUORVEL_LIBMARIADB(mysql_stmt_close)(stmt); }
unsigned int mysql_stmt_errno(MYSQL_STMT* stmt) { return QUORVEL_LIBMARIADB(mysql_stmt_errno)(stmt); }
const char* mysql_stmt_error(MYSQL_STMT* stmt) { return QUORVEL_LIBMARIADB(mysql_stmt_error)(stmt); }
int mysql_stmt_execute_cont(int* ret, MYSQL_STMT* stmt, int status) {
  return QUORVEL_LIBMARIADB(mysql_stmt_execute_cont)(ret, stmt, status);
}
int mysql_stmt_execute_start(int* ret, MYSQL_STMT* stmt) {
  return QUORVEL_LIBMARIADB(mysql_stmt_execute_start)(ret, stmt);
}
// Besides 0 and 1 (error) it returns MYSQL_NO_DATA at the end and MYSQL_DATA_TRUNCATED when a
// buffer was too small.
int mysql_stmt_fetch(MYSQL_STMT* stmt) { return QUORVEL_LIBMARIADB(mysql_stmt_fetch)(stmt); }
// Reads one column of the current row again from `offset`, the way to get a value whole after a
// truncated fetch.
int mysql_stmt_fetch_column(MYSQL_STMT* stmt, MYSQL_BIND* bind_arg, unsigned int column, unsigned long offset) {
  return QUORVEL_LIBMARIADB(mysql_stmt_fetch_column)(stmt, bind_arg, column, offset);
}
int mysql_stmt_fetch_cont(int* ret, MYSQL_STMT* stmt, int status) {
  return QUORVEL_LIBMARIADB(mysql_stmt_fetch_cont)(ret, stmt, status);
}
int mysql_stmt_fetch_start(int* ret, MYSQL_STMT* stmt) { return QUORVEL_LIBMARIADB(mysql_stmt_fetch_start)(ret, stmt); }
unsigned int mysql_stmt_field_count(MYSQL_STMT* stmt) { return QUORVEL_LIBMARIADB(mysql_stmt_field_count)(stmt); }
MYSQL_STMT* mysql_stmt_init(MYSQL* mysql) { return QUORVEL_LIBMARIADB(mysql_stmt_init)(mysql); }
my_bool mysql_stmt_more_results(MYSQL_STMT* stmt) { return QUORVEL_LIBMARIADB(mysql_stmt_more_results)(stmt); }
int mysql_stmt_next_result_cont(int* ret, MYSQL_STMT* stmt, int status) {
  return QUORVEL_LIBMARIADB(mysql_stmt_next_result_cont)(ret, stmt, status);
}
int mysql_stmt_next_result_start(int* ret, MYSQL_STMT* stmt) {
  return QUORVEL_LIBMARIADB(mysql_stmt_next_result_start)(ret, stmt);
}
int mysql_stmt_prepare_cont(int* ret, MYSQL_STMT* stmt, int status) {
  return QUORVEL_LIBMARIADB(mysql_stmt_prepare_cont)(ret, stmt, status);
}
int mysql_stmt_prepare_start(int* ret, MYSQL_STMT* stmt, const char* query, unsigned long length) {
  return QUORVEL_LIBMARIADB(mysql_stmt_prepare_start)(ret, stmt, query, length);
}
// A result of its own that needs mysql_free_result; null when the statement yields no columns.
MYSQL_RES* mysql_stmt_result_metadata(MYSQL_STMT* stmt) { return QUORVEL_LIBMARIADB(mysql_stmt_result_metadata)(stmt); }
const char* mysql_stmt_sqlstate(MYSQL_STMT* stmt) { return QUORVEL_LIBMARIADB(mysql_stmt_sqlstate)(stmt); }
int mysql_stmt_store_result_cont(int* ret, MYSQL_STMT* stmt, int status) {
  return QUORVEL_LIBMARIADB(mysql_stmt_store_result_cont)(ret, stmt, status);
}
int mysql_stmt_store_result_start(int* ret, MYSQL_STMT* stmt) {
  return QUORVEL_LIBMARIADB(mysql_stmt_store_result_start)(ret, stmt);
}
int mysql_store_result_cont(MYSQL_RES** ret, MYSQL* mysql, int status) {
  return QUORVEL_LIBMARIADB(mysql_store_result_cont)(ret, mysql, status);
}
// A null `*ret` means either no row set or a failure; mysql_field_count and mysql_errno tell them
// apart.
int mysql_store_result_start(MYSQL_RES** ret, MYSQL* mysql) {
  return QUORVEL_LIBMARIADB(mysql_store_result_start)(ret, mysql);
}
// The server's id for this connection, the number KILL QUERY takes.
unsigned long mysql_thread_id(MYSQL* mysql) { return QUORVEL_LIBMARIADB(mysql_thread_id)(mysql); }
// Leaves the rows on the connection, so they must be read or freed before the next statement is
// sent.
MYSQL_RES* mysql_use_result(MYSQL* mysql) { return QUORVEL_LIBMARIADB(mysql_use_result)(mysql); }
}
#pragma GCC visibility pop

#undef QUORVEL_LIBMARIADB
