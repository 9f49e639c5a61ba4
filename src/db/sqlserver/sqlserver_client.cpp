/*
 * Connects the SQL Server session interface to an ODBC session that goes through FreeTDS. A
 * connection starts as plain values, which sqlserver_settings normalizes; the client's open turns
 * them into attributes and a connection string, and wraps the opened ODBC session. After that,
 * each request is forwarded to that one session, and results go to the caller's sink or are summed
 * into a count.
 */
#include "db/sqlserver/sqlserver_client.hpp"

#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "db/model/statement_run.hpp"

namespace quorvel::db::sqlserver {
namespace {

// Where Debian keeps the system's certificate authorities in one file.
constexpr std::string_view kSystemAuthorities = "/etc/ssl/certs/ca-certificates.crt";

// Sole owner of its ODBC session, so destroying this object also destroys that session. Errors
// thrown by the session pass through unchanged.
class OdbcSqlServerSession : public SqlServerSession {
 public:
  explicit OdbcSqlServerSession(std::unique_ptr<odbc::OdbcSession> session) : session_(std::move(session)) {}
  void set_query_timeout(std::uint32_t secs) override { session_->set_query_timeout(secs); }
  void run_batch(std::string_view sql, odbc::ResultSink& sink) override { session_->execute(sql, {}, sink); }
  std::uint64_t run_executesql(std::string_view sql) override {
    // The call escape makes FreeTDS send a remote procedure call rather than
    // a batch naming the procedure.
    odbc::CountingSink counts;
    session_->execute("{call sp_executesql(?, ?)}",
                      {BoundValue{.kind = BoundKind::kText, .text = std::string(sql)}, BoundValue{.kind = BoundKind::kText}},
                      counts);
    return counts.total;
  }
  void run_bound(std::string_view sql, const std::vector<BoundValue>& params, odbc::ResultSink& sink) override {
    session_->execute(sql, params, sink);
  }
  void cancel() noexcept override { session_->cancel(); }

 private:
  std::unique_ptr<odbc::OdbcSession> session_;
};

class OdbcSqlServerClient : public SqlServerClient {
 public:
  std::unique_ptr<SqlServerSession> open(const SqlServerSettings& settings) override {
    std::string text = odbc::build_connection_string(sqlserver_connection_attributes(settings));
    // The login time-out is handed to the ODBC session separately, as it is not among the
    // connection attributes.
    return std::make_unique<OdbcSqlServerSession>(odbc::OdbcSession::open(text, settings.login_timeout_secs));
  }
};

}  // namespace

SqlServerSettings sqlserver_settings(std::string_view host, std::uint16_t port, std::string_view username,
                                     std::string_view password, std::string_view database, SslMode ssl_mode,
                                     std::uint32_t timeout_secs) {
  SqlServerSettings settings;
  settings.host = core::ascii_lower(host);
  // Compared after lower-casing, so "LocalHost" is replaced too.
  if (settings.host == "localhost") settings.host = "127.0.0.1";
  settings.port = port;
  // Only a wholly blank name is replaced; any other is kept as given, including blanks around it.
  settings.database = core::trim_unicode_white_space(database).empty() ? "master" : std::string(database);
  settings.username = std::string(username);
  settings.password = std::string(password);
  // Every mode other than disable and require falls to strict, so a mode added later gets the full
  // certificate check unless it is listed here.
  settings.encryption = ssl_mode == SslMode::kDisable   ? Encryption::kOff
                        : ssl_mode == SslMode::kRequire ? Encryption::kOn
                                                        : Encryption::kStrict;
  settings.login_timeout_secs = effective_timeout_secs(timeout_secs);
  return settings;
}

std::vector<odbc::OdbcAttribute> sqlserver_connection_attributes(const SqlServerSettings& settings) {
  std::vector<odbc::OdbcAttribute> attributes{
      {"Driver", "FreeTDS"},
      {"Server", settings.host},
      {"Port", std::to_string(settings.port)},
      {"Database", settings.database},
      {"TDS_Version", "7.4"},
      {"ClientCharset", "UTF-8"},
  };
  // Without a user name neither UID nor PWD is sent, so a password given alone has no effect.
  if (settings.username.empty()) {
    attributes.push_back({"Trusted_Connection", "Yes"});
  } else {
    attributes.push_back({"UID", settings.username});
    attributes.push_back({"PWD", settings.password, true});
    if (settings.username.find('\\') != std::string::npos) attributes.push_back({"UseNTLMv2", "Yes"});
  }
  switch (settings.encryption) {
    case Encryption::kOff:
      attributes.push_back({"Encryption", "off"});
      break;
    case Encryption::kOn:
      // Without an authority file FreeTDS does not check the certificate.
      attributes.push_back({"Encryption", "require"});
      break;
    // Encryption is requested just as for kOn; the authority file and the host name check are what
    // make this mode stricter.
    case Encryption::kStrict:
      attributes.push_back({"Encryption", "require"});
      attributes.push_back({"ca file", std::string(kSystemAuthorities)});
      attributes.push_back({"check certificate hostname", "yes"});
      break;
  }
  return attributes;
}

std::shared_ptr<SqlServerClient> make_odbc_sqlserver_client() { return std::make_shared<OdbcSqlServerClient>(); }

}  // namespace quorvel::db::sqlserver
