// libpq, opened on first use: each libpq function the PostgreSQL engine calls,
// with the header's signature, forwarded to the library's own
// (core/library_on_first_use.hpp). A function newly called needs its line here.

#include <libpq-fe.h>

#include "core/library_on_first_use.hpp"

namespace {
constexpr quorvel::core::SharedLibrary kLibpq{.soname = QUORVEL_LIBPQ_SONAME,
                                              .needed_for = "PostgreSQL connections",
                                              .error = &quorvel::core::AppError::connection};
}  // namespace

#define QUORVEL_LIBPQ(name) quorvel::core::library_function<kLibpq, &name>(#name)

// Hidden, so that in the checking builds' shared library these do not stand
// in for the library's own functions in a program that links it directly.
#pragma GCC visibility push(hidden)
extern "C" {
int PQbackendPID(const PGconn* conn) { return QUORVEL_LIBPQ(PQbackendPID)(conn); }
int PQcancel(PGcancel* cancel, char* errbuf, int errbufsize) {
  return QUORVEL_LIBPQ(PQcancel)(cancel, errbuf, errbufsize);
}
void PQclear(PGresult* res) { QUORVEL_LIBPQ(PQclear)(res); }
char* PQcmdTuples(PGresult* res) { return QUORVEL_LIBPQ(PQcmdTuples)(res); }
PostgresPollingStatusType PQconnectPoll(PGconn* conn) { return QUORVEL_LIBPQ(PQconnectPoll)(conn); }
PGconn* PQconnectStartParams(const char* const* keywords, const char* const* values, int expand_dbname) {
  return QUORVEL_LIBPQ(PQconnectStartParams)(keywords, values, expand_dbname);
}
int PQconsumeInput(PGconn* conn) { return QUORVEL_LIBPQ(PQconsumeInput)(conn); }
char* PQencryptPasswordConn(PGconn* conn, const char* passwd, const char* user, const char* algorithm) {
  return QUORVEL_LIBPQ(PQencryptPasswordConn)(conn, passwd, user, algorithm);
}
int PQenterPipelineMode(PGconn* conn) { return QUORVEL_LIBPQ(PQenterPipelineMode)(conn); }
char* PQerrorMessage(const PGconn* conn) { return QUORVEL_LIBPQ(PQerrorMessage)(conn); }
int PQexitPipelineMode(PGconn* conn) { return QUORVEL_LIBPQ(PQexitPipelineMode)(conn); }
void PQfinish(PGconn* conn) { QUORVEL_LIBPQ(PQfinish)(conn); }
int PQflush(PGconn* conn) { return QUORVEL_LIBPQ(PQflush)(conn); }
char* PQfname(const PGresult* res, int field_num) { return QUORVEL_LIBPQ(PQfname)(res, field_num); }
void PQfreeCancel(PGcancel* cancel) { QUORVEL_LIBPQ(PQfreeCancel)(cancel); }
void PQfreemem(void* ptr) { QUORVEL_LIBPQ(PQfreemem)(ptr); }
Oid PQftype(const PGresult* res, int field_num) { return QUORVEL_LIBPQ(PQftype)(res, field_num); }
PGcancel* PQgetCancel(PGconn* conn) { return QUORVEL_LIBPQ(PQgetCancel)(conn); }
int PQgetCopyData(PGconn* conn, char** buffer, int async) { return QUORVEL_LIBPQ(PQgetCopyData)(conn, buffer, async); }
PGresult* PQgetResult(PGconn* conn) { return QUORVEL_LIBPQ(PQgetResult)(conn); }
int PQgetisnull(const PGresult* res, int tup_num, int field_num) {
  return QUORVEL_LIBPQ(PQgetisnull)(res, tup_num, field_num);
}
int PQgetlength(const PGresult* res, int tup_num, int field_num) {
  return QUORVEL_LIBPQ(PQgetlength)(res, tup_num, field_num);
}
char* PQgetvalue(const PGresult* res, int tup_num, int field_num) {
  return QUORVEL_LIBPQ(PQgetvalue)(res, tup_num, field_num);
}
int PQisBusy(PGconn* conn) { return QUORVEL_LIBPQ(PQisBusy)(conn); }
int PQnfields(const PGresult* res) { return QUORVEL_LIBPQ(PQnfields)(res); }
int PQntuples(const PGresult* res) { return QUORVEL_LIBPQ(PQntuples)(res); }
int PQpipelineSync(PGconn* conn) { return QUORVEL_LIBPQ(PQpipelineSync)(conn); }
int PQputCopyData(PGconn* conn, const char* buffer, int nbytes) {
  return QUORVEL_LIBPQ(PQputCopyData)(conn, buffer, nbytes);
}
int PQputCopyEnd(PGconn* conn, const char* errormsg) { return QUORVEL_LIBPQ(PQputCopyEnd)(conn, errormsg); }
char* PQresultErrorField(const PGresult* res, int fieldcode) {
  return QUORVEL_LIBPQ(PQresultErrorField)(res, fieldcode);
}
char* PQresultErrorMessage(const PGresult* res) { return QUORVEL_LIBPQ(PQresultErrorMessage)(res); }
ExecStatusType PQresultStatus(const PGresult* res) { return QUORVEL_LIBPQ(PQresultStatus)(res); }
int PQsendPrepare(PGconn* conn, const char* stmtName, const char* query, int nParams, const Oid* paramTypes) {
  return QUORVEL_LIBPQ(PQsendPrepare)(conn, stmtName, query, nParams, paramTypes);
}
int PQsendQuery(PGconn* conn, const char* query) { return QUORVEL_LIBPQ(PQsendQuery)(conn, query); }
int PQsendQueryParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                      const char* const* paramValues, const int* paramLengths, const int* paramFormats,
                      int resultFormat) {
  return QUORVEL_LIBPQ(PQsendQueryParams)(conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats,
                                          resultFormat);
}
int PQsendQueryPrepared(PGconn* conn, const char* stmtName, int nParams, const char* const* paramValues,
                        const int* paramLengths, const int* paramFormats, int resultFormat) {
  return QUORVEL_LIBPQ(PQsendQueryPrepared)(conn, stmtName, nParams, paramValues, paramLengths, paramFormats,
                                            resultFormat);
}
PQnoticeProcessor PQsetNoticeProcessor(PGconn* conn, PQnoticeProcessor proc, void* arg) {
  return QUORVEL_LIBPQ(PQsetNoticeProcessor)(conn, proc, arg);
}
int PQsetSingleRowMode(PGconn* conn) { return QUORVEL_LIBPQ(PQsetSingleRowMode)(conn); }
int PQsetnonblocking(PGconn* conn, int arg) { return QUORVEL_LIBPQ(PQsetnonblocking)(conn, arg); }
int PQsocket(const PGconn* conn) { return QUORVEL_LIBPQ(PQsocket)(conn); }
ConnStatusType PQstatus(const PGconn* conn) { return QUORVEL_LIBPQ(PQstatus)(conn); }
PGTransactionStatusType PQtransactionStatus(const PGconn* conn) { return QUORVEL_LIBPQ(PQtransactionStatus)(conn); }
}
#pragma GCC visibility pop

#undef QUORVEL_LIBPQ
