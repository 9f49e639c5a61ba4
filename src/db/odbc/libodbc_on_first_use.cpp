// unixODBC, opened on first use: each ODBC function the SQL Server engine
// calls, with the header's signature, forwarded to the driver manager's own
// (core/library_on_first_use.hpp). A function newly called needs its line here.

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "core/library_on_first_use.hpp"

namespace {
// This must be a constant expression, because the macro below passes it as a template argument.
constexpr quorvel::core::SharedLibrary kLibodbc{.soname = QUORVEL_ODBC_SONAME,
                                                .needed_for = "SQL Server connections",
                                                .error = &quorvel::core::AppError::connection};
}  // namespace

// One spelling gives both the function's type, through its address, and the name to look up, so
// the two cannot drift apart. QUORVEL_LIBODBC(SQLFetch) becomes library_function<kLibodbc,
// &SQLFetch>("SQLFetch").
#define QUORVEL_LIBODBC(name) quorvel::core::library_function<kLibodbc, &name>(#name)

// Hidden, so that in the checking builds' shared library these do not stand
// in for the library's own functions in a program that links it directly.
#pragma GCC visibility push(hidden)
extern "C" {
// This definition carries the name that the session code links against, so its signature has to
// match the declaration in the header exactly.
SQLRETURN SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle, SQLHANDLE* OutputHandle) {
  return QUORVEL_LIBODBC(SQLAllocHandle)(HandleType, InputHandle, OutputHandle);
}
// rgbValue and pcbValue go on as the caller's own addresses. The driver reads them only at
// execution, so copies in locals here would be gone by then.
SQLRETURN SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fParamType, SQLSMALLINT fCType,
                           SQLSMALLINT fSqlType, SQLULEN cbColDef, SQLSMALLINT ibScale, SQLPOINTER rgbValue,
                           SQLLEN cbValueMax, SQLLEN* pcbValue) {
  return QUORVEL_LIBODBC(SQLBindParameter)(hstmt, ipar, fParamType, fCType, fSqlType, cbColDef, ibScale, rgbValue,
                                           cbValueMax, pcbValue);
}
// Called while another thread may be inside SQLExecute. A lock shared by these forwarders would
// hold the cancel back until the statement had finished.
SQLRETURN SQLCancel(SQLHSTMT StatementHandle) { return QUORVEL_LIBODBC(SQLCancel)(StatementHandle); }
// cbCharAttrMax and the returned length count bytes, unlike the character counts of
// SQLDescribeColW. pNumAttr may be null when only text is wanted, as in describe_columns.
SQLRETURN SQLColAttributeW(SQLHSTMT hstmt, SQLUSMALLINT iCol, SQLUSMALLINT iField, SQLPOINTER pCharAttr,
                           SQLSMALLINT cbCharAttrMax, SQLSMALLINT* pcbCharAttr, SQLLEN* pNumAttr) {
  return QUORVEL_LIBODBC(SQLColAttributeW)(hstmt, iCol, iField, pCharAttr, cbCharAttrMax, pcbCharAttr, pNumAttr);
}
SQLRETURN SQLDescribeColW(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLWCHAR* szColName, SQLSMALLINT cbColNameMax,
                          SQLSMALLINT* pcbColName, SQLSMALLINT* pfSqlType, SQLULEN* pcbColDef, SQLSMALLINT* pibScale,
                          SQLSMALLINT* pfNullable) {
  return QUORVEL_LIBODBC(SQLDescribeColW)(hstmt, icol, szColName, cbColNameMax, pcbColName, pfSqlType, pcbColDef,
                                          pibScale, pfNullable);
}
// Drivers may fail this call; the result goes back as it is, and bind_parameter then falls back to
// a default type.
SQLRETURN SQLDescribeParam(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT* pfSqlType, SQLULEN* pcbParamDef,
                           SQLSMALLINT* pibScale, SQLSMALLINT* pfNullable) {
  return QUORVEL_LIBODBC(SQLDescribeParam)(hstmt, ipar, pfSqlType, pcbParamDef, pibScale, pfNullable);
}
SQLRETURN SQLDisconnect(SQLHDBC ConnectionHandle) { return QUORVEL_LIBODBC(SQLDisconnect)(ConnectionHandle); }
// Both string lengths are SQLSMALLINT counts of characters, not bytes.
SQLRETURN SQLDriverConnectW(SQLHDBC hdbc, SQLHWND hwnd, SQLWCHAR* szConnStrIn, SQLSMALLINT cbConnStrIn,
                            SQLWCHAR* szConnStrOut, SQLSMALLINT cbConnStrOutMax, SQLSMALLINT* pcbConnStrOut,
                            SQLUSMALLINT fDriverCompletion) {
  return QUORVEL_LIBODBC(SQLDriverConnectW)(hdbc, hwnd, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax,
                                            pcbConnStrOut, fDriverCompletion);
}
SQLRETURN SQLExecDirectW(SQLHSTMT hstmt, SQLWCHAR* szSqlStr, SQLINTEGER cbSqlStr) {
  return QUORVEL_LIBODBC(SQLExecDirectW)(hstmt, szSqlStr, cbSqlStr);
}
SQLRETURN SQLExecute(SQLHSTMT StatementHandle) { return QUORVEL_LIBODBC(SQLExecute)(StatementHandle); }
SQLRETURN SQLFetch(SQLHSTMT StatementHandle) { return QUORVEL_LIBODBC(SQLFetch)(StatementHandle); }
SQLRETURN SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) {
  return QUORVEL_LIBODBC(SQLFreeHandle)(HandleType, Handle);
}
// The driver, not this forwarder, remembers how far a column has been read, so repeated calls
// continue the same value.
SQLRETURN SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                     SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
  return QUORVEL_LIBODBC(SQLGetData)(StatementHandle, ColumnNumber, TargetType, TargetValue, BufferLength,
                                     StrLen_or_Ind);
}
// Diagnostic records last only until the next call on the same handle, so nothing else may be
// called on it before they are read.
SQLRETURN SQLGetDiagRecW(SQLSMALLINT fHandleType, SQLHANDLE handle, SQLSMALLINT iRecord, SQLWCHAR* szSqlState,
                         SQLINTEGER* pfNativeError, SQLWCHAR* szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                         SQLSMALLINT* pcbErrorMsg) {
  return QUORVEL_LIBODBC(SQLGetDiagRecW)(fHandleType, handle, iRecord, szSqlState, pfNativeError, szErrorMsg,
                                         cbErrorMsgMax, pcbErrorMsg);
}
// SQL_NO_DATA passes through unchanged, since execute uses it to end its loop over results.
SQLRETURN SQLMoreResults(SQLHSTMT hstmt) { return QUORVEL_LIBODBC(SQLMoreResults)(hstmt); }
SQLRETURN SQLNumResultCols(SQLHSTMT StatementHandle, SQLSMALLINT* ColumnCount) {
  return QUORVEL_LIBODBC(SQLNumResultCols)(StatementHandle, ColumnCount);
}
SQLRETURN SQLPrepareW(SQLHSTMT hstmt, SQLWCHAR* szSqlStr, SQLINTEGER cbSqlStr) {
  return QUORVEL_LIBODBC(SQLPrepareW)(hstmt, szSqlStr, cbSqlStr);
}
SQLRETURN SQLRowCount(SQLHSTMT StatementHandle, SQLLEN* RowCount) {
  return QUORVEL_LIBODBC(SQLRowCount)(StatementHandle, RowCount);
}
// For integer attributes Value is the number itself cast to a pointer, so it must never be
// dereferenced here.
SQLRETURN SQLSetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER StringLength) {
  return QUORVEL_LIBODBC(SQLSetConnectAttr)(ConnectionHandle, Attribute, Value, StringLength);
}
SQLRETURN SQLSetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER StringLength) {
  return QUORVEL_LIBODBC(SQLSetEnvAttr)(EnvironmentHandle, Attribute, Value, StringLength);
}
SQLRETURN SQLSetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER StringLength) {
  return QUORVEL_LIBODBC(SQLSetStmtAttr)(StatementHandle, Attribute, Value, StringLength);
}
}
#pragma GCC visibility pop

#undef QUORVEL_LIBODBC
