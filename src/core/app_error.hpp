#pragma once
// The one error of the back end. Every failing operation throws AppError; the
// dispatcher (and the task runner) turn it into the command's error string
// with `app_error_to_string`. Not for argument-reading failures, which the
// dispatcher reports with its own messages.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>

namespace quorvel::core {

enum class AppErrorKind {
  kConnection,
  kQuery,
  kNotConnected,
  kStore,
  kCredentialMissing,
  kReadOnly,
  kSsh,
  kSshHostUnknown,
  kSshHostChanged,
  kSecurity,
};

struct SshHostKeyReport {
  std::string host{};
  std::uint16_t port = 0;
  std::string fingerprint{};
  std::string expected{};  // the pinned fingerprint; only for kSshHostChanged
  bool operator==(const SshHostKeyReport&) const = default;
};

// The code a server or service gave with a refusal, beside its message, for
// callers that decide by what the failure was (a missing right, a missing
// object, an expired sign-in) rather than by its words. Empty fields where
// the source gave none.
struct ServerCode {
  // The five-character SQLSTATE of a database driver (PostgreSQL, ODBC,
  // MySQL), or the code word of a cloud answer ("CLOUD_UNAUTHORIZED").
  std::string state{};
  // The server's own error number: MySQL and MariaDB's error, SQL Server's
  // native error, Oracle's ORA- number (1031 for ORA-01031).
  std::optional<std::int64_t> number{};
  bool operator==(const ServerCode&) const = default;
};

class AppError : public std::exception {
 public:
  static AppError connection(std::string text);
  static AppError query(std::string text);
  // The two ways a run stops early: Query errors with the texts "Query
  // timeout" and "Query cancelled", marked as such so that callers decide by
  // `timed_out()` / `cancelled()`. A server message that merely reads the
  // same, built with `query`, is neither.
  static AppError query_timeout();
  static AppError query_cancelled();
  static AppError not_connected();
  static AppError store(std::string text);
  static AppError credential_missing();
  // `refused` names what was refused, e.g. "deleting rows"; the sentence is
  // built from the one read-only template.
  static AppError read_only(std::string_view refused);
  static AppError ssh(std::string text);
  static AppError ssh_host_unknown(std::string host, std::uint16_t port, std::string fingerprint);
  static AppError ssh_host_changed(std::string host, std::uint16_t port, std::string fingerprint,
                                   std::string expected);
  static AppError security(std::string text);

  AppErrorKind kind() const { return kind_; }
  // True only for errors built by `query_timeout()` / `query_cancelled()`.
  bool timed_out() const { return stop_ == Stop::kTimedOut; }
  bool cancelled() const { return stop_ == Stop::kCancelled; }
  // The payload text of the text variants (empty for the others).
  const std::string& text() const { return text_; }
  // The host-key fields of the two host-key variants.
  const SshHostKeyReport& host_key() const { return host_key_; }
  // The code the server gave with the failure; empty when none did.
  const ServerCode& server_code() const { return server_code_; }
  // This error with `code` as its server code; texts and kind unchanged. Set
  // where a driver reports a failure, and kept by every layer that frames
  // the failure in a text of its own.
  AppError with_server_code(ServerCode code) const;

  // The display text, e.g. "Connection error: {}" (not redacted).
  std::string display() const;
  // The structural dump for developers, e.g. `Store("disk full")`; `pretty`
  // gives the multi-line layout.
  std::string debug(bool pretty = false) const;

  // The display text after secret redaction.
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  enum class Stop { kNone, kTimedOut, kCancelled };
  AppError(AppErrorKind kind, std::string text, SshHostKeyReport host_key = {}, Stop stop = Stop::kNone);
  AppErrorKind kind_;
  Stop stop_;
  std::string text_;
  SshHostKeyReport host_key_;
  ServerCode server_code_{};
  std::string what_;
};

// The string a failed command hands to the front end: "CREDENTIAL_MISSING",
// "SSH_HOST_UNKNOWN|host|port|fp", "SSH_HOST_CHANGED|host|port|fp|expected",
// otherwise the display text after `redact_secrets`.
std::string app_error_to_string(const AppError& error);

// The read-only refusal sentence for `refused` (e.g. "UPDATE statements").
std::string read_only_sentence(std::string_view refused);

}  // namespace quorvel::core
