#pragma once
// The seam between the SQL Server adapter and its client: settings of one
// connection, and a session that runs plain batches and sp_executesql calls.
// The real client is FreeTDS's ODBC driver under unixODBC; tests put a fake
// behind the same interface. Not for SQL text or value conversion, which live
// above the seam.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/odbc/odbc_session.hpp"
#include "db/model/engine.hpp"

namespace quorvel::db::sqlserver {

// How the TDS connection is protected.
//   kOff: only the login exchange is encrypted, the certificate is not checked;
//   kOn: everything is encrypted, the certificate is trusted unchecked;
//   kStrict: everything is encrypted and the certificate must chain to the
//   system's authorities and name the host.
enum class Encryption { kOff, kOn, kStrict };

struct SqlServerSettings {
  std::string host{};
  std::uint16_t port = 1433;
  std::string database = "master";
  // Empty: integrated (Kerberos) login from the user's ticket. A name with a
  // backslash (DOMAIN\user) logs in through NTLM; any other name is a SQL
  // Server login.
  std::string username{};
  std::string password{};
  Encryption encryption = Encryption::kOff;
  std::uint32_t login_timeout_secs = 30;
};

// The client settings of a connection: host lower-cased with "localhost"
// becoming 127.0.0.1, a blank database becoming "master", encryption by the
// TLS mode (disable: off, require: on, verify: strict), login time-out T.
SqlServerSettings sqlserver_settings(std::string_view host, std::uint16_t port, std::string_view username,
                                     std::string_view password, std::string_view database, SslMode ssl_mode,
                                     std::uint32_t timeout_secs);

// The ODBC attributes FreeTDS gets for `settings`, in a fixed order.
std::vector<odbc::OdbcAttribute> sqlserver_connection_attributes(const SqlServerSettings& settings);

// One open connection. Driver and server failures throw odbc::OdbcError.
// `cancel` may be called from any thread; everything else from one thread.
class SqlServerSession {
 public:
  virtual ~SqlServerSession() = default;
  // Time-out of later requests in whole seconds.
  virtual void set_query_timeout(std::uint32_t secs) = 0;
  // Sends `sql` as one plain batch and passes every result to `sink`.
  virtual void run_batch(std::string_view sql, odbc::ResultSink& sink) = 0;
  // Sends `sql` through sp_executesql with an empty parameter list; the sum
  // of the changed-row counts the server reported.
  virtual std::uint64_t run_executesql(std::string_view sql) = 0;
  // Sends `sql` with `params` bound in order to its `?` markers; the client
  // turns it into a call of sp_executesql whose markers are @P1, @P2, …, so
  // no value ever becomes SQL text. Passes every result to `sink`.
  virtual void run_bound(std::string_view sql, const std::vector<BoundValue>& params, odbc::ResultSink& sink) = 0;
  virtual void cancel() noexcept = 0;
};

class SqlServerClient {
 public:
  virtual ~SqlServerClient() = default;
  // Opens and logs in; throws odbc::OdbcError.
  virtual std::unique_ptr<SqlServerSession> open(const SqlServerSettings& settings) = 0;
};

// The FreeTDS client over unixODBC.
std::shared_ptr<SqlServerClient> make_odbc_sqlserver_client();

}  // namespace quorvel::db::sqlserver
