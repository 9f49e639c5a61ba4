/*
 * Builds the application's errors and renders them as text. The named factories go through one
 * constructor, which fixes the kind and computes the redacted what_ text at once. The kind then
 * decides which data counts: the two SSH host key kinds use the host key report, most others the
 * text, and two carry neither. From this come a readable sentence, a structural dump for
 * diagnosis, and a string in which some kinds have a fixed code that callers can test for.
 */
#include "core/app_error.hpp"

#include <fmt/format.h>

#include "core/redact.hpp"

namespace quorvel::core {
namespace {

std::string_view variant_name(AppErrorKind kind) {
  switch (kind) {
    case AppErrorKind::kConnection: return "Connection";
    case AppErrorKind::kQuery: return "Query";
    case AppErrorKind::kNotConnected: return "NotConnected";
    case AppErrorKind::kStore: return "Store";
    case AppErrorKind::kCredentialMissing: return "CredentialMissing";
    case AppErrorKind::kReadOnly: return "ReadOnly";
    case AppErrorKind::kSsh: return "Ssh";
    case AppErrorKind::kSshHostUnknown: return "SshHostUnknown";
    case AppErrorKind::kSshHostChanged: return "SshHostChanged";
    case AppErrorKind::kSecurity: return "Security";
  }
  // Reached only by a value that has no case above; the empty name keeps the function from ending
  // without a result.
  return "";
}

// Debug quoting as the conventional structural dump writes texts.
std::string debug_quoted(std::string_view text) {
  // For example, a"b followed by a line feed becomes "a\"b\n", with the outer quotes included and
  // the line feed written as two characters. Characters without a case, non-ASCII bytes among
  // them, are copied unchanged.
  std::string out = "\"";
  for (const char ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default: out.push_back(ch);
    }
  }
  return out + "\"";
}

}  // namespace

// display() reads kind_ and text_ while what_ is being initialised. Members are initialised in the
// order the class declares them, not in the order of this list, so what_ must be declared after
// both.
AppError::AppError(AppErrorKind kind, std::string text, SshHostKeyReport host_key, Stop stop)
    : kind_(kind),
      stop_(stop),
      text_(std::move(text)),
      host_key_(std::move(host_key)),
      what_(redact_secrets(display())) {}

AppError AppError::connection(std::string text) { return {AppErrorKind::kConnection, std::move(text)}; }
AppError AppError::query(std::string text) { return {AppErrorKind::kQuery, std::move(text)}; }
// Timeouts and cancellations share the query kind with ordinary failures; the Stop value tells
// them apart, so code need not compare the message text.
AppError AppError::query_timeout() { return {AppErrorKind::kQuery, "Query timeout", {}, Stop::kTimedOut}; }
AppError AppError::query_cancelled() { return {AppErrorKind::kQuery, "Query cancelled", {}, Stop::kCancelled}; }
AppError AppError::not_connected() { return {AppErrorKind::kNotConnected, {}}; }
AppError AppError::store(std::string text) { return {AppErrorKind::kStore, std::move(text)}; }
AppError AppError::credential_missing() { return {AppErrorKind::kCredentialMissing, {}}; }
// Stores the finished sentence as the text, so the wording is fixed when the error is made.
AppError AppError::read_only(std::string_view refused) {
  return {AppErrorKind::kReadOnly, read_only_sentence(refused)};
}
AppError AppError::ssh(std::string text) { return {AppErrorKind::kSsh, std::move(text)}; }
// The text stays empty: this kind's data lives in the report, which debug() and
// app_error_to_string read.
AppError AppError::ssh_host_unknown(std::string host, std::uint16_t port, std::string fingerprint) {
  return {AppErrorKind::kSshHostUnknown, {},
          SshHostKeyReport{.host = std::move(host), .port = port, .fingerprint = std::move(fingerprint)}};
}
// Carries both keys: `fingerprint` is the one reported now, `expected` the one it was compared
// with.
AppError AppError::ssh_host_changed(std::string host, std::uint16_t port, std::string fingerprint,
                                    std::string expected) {
  return {AppErrorKind::kSshHostChanged, {},
          SshHostKeyReport{.host = std::move(host),
                           .port = port,
                           .fingerprint = std::move(fingerprint),
                           .expected = std::move(expected)}};
}
AppError AppError::security(std::string text) { return {AppErrorKind::kSecurity, std::move(text)}; }

// Works on a copy, so the original error stays as it was. what_ needs no new computation, because
// display() does not read the server code.
AppError AppError::with_server_code(ServerCode code) const {
  AppError copy = *this;
  copy.server_code_ = std::move(code);
  return copy;
}

// Gives the text without redaction; the constructor and app_error_to_string apply redact_secrets
// to the result.
std::string AppError::display() const {
  switch (kind_) {
    case AppErrorKind::kConnection: return "Connection error: " + text_;
    case AppErrorKind::kQuery: return "Query error: " + text_;
    case AppErrorKind::kNotConnected: return "Not connected";
    case AppErrorKind::kStore: return "Store error: " + text_;
    case AppErrorKind::kCredentialMissing: return "Credential missing";
    // No prefix here, since the text is already a whole sentence made by read_only_sentence.
    case AppErrorKind::kReadOnly: return text_;
    case AppErrorKind::kSsh: return "SSH tunnel: " + text_;
    case AppErrorKind::kSshHostUnknown: return "SSH host key not trusted yet";
    case AppErrorKind::kSshHostChanged: return "SSH host key changed";
    case AppErrorKind::kSecurity: return "Security error: " + text_;
  }
  return {};
}

std::string AppError::debug(bool pretty) const {
  const std::string_view name = variant_name(kind_);
  switch (kind_) {
    case AppErrorKind::kNotConnected:
    case AppErrorKind::kCredentialMissing:
      return std::string(name);
    case AppErrorKind::kSshHostUnknown:
    case AppErrorKind::kSshHostChanged: {
      std::vector<std::pair<std::string_view, std::string>> fields = {
          {"host", debug_quoted(host_key_.host)},
          {"port", std::to_string(host_key_.port)},
          {"fingerprint", debug_quoted(host_key_.fingerprint)}};
      // Only a changed key has an earlier one to compare with, so the field is left out for an
      // unknown host.
      if (kind_ == AppErrorKind::kSshHostChanged) fields.emplace_back("expected", debug_quoted(host_key_.expected));
      std::string out(name);
      if (pretty) {
        // The pretty form puts each field on its own line, indented by four spaces and ended by a
        // comma, the last one included.
        out += " {\n";
        for (const auto& [field, value] : fields) out += fmt::format("    {}: {},\n", field, value);
        return out + "}";
      }
      out += " { ";
      for (std::size_t i = 0; i < fields.size(); ++i) {
        // The separator goes before every field but the first, giving for example SshHostUnknown {
        // host: "db1", port: 22, fingerprint: "ab" }. The port is a number and stays unquoted.
        out += fmt::format("{}{}: {}", i == 0 ? "" : ", ", fields[i].first, fields[i].second);
      }
      return out + " }";
    }
    default:
      // The remaining kinds carry one text and are written as a name with one value, such as
      // Query("no table") on a single line.
      if (pretty) return fmt::format("{}(\n    {},\n)", name, debug_quoted(text_));
      return fmt::format("{}({})", name, debug_quoted(text_));
  }
}

// Callers can tell these cases by the part before the first "|", so the codes and the order of the
// fields are a fixed format. Other kinds give the display sentence, redacted.
std::string app_error_to_string(const AppError& error) {
  const SshHostKeyReport& key = error.host_key();
  switch (error.kind()) {
    case AppErrorKind::kCredentialMissing: return "CREDENTIAL_MISSING";
    case AppErrorKind::kSshHostUnknown:
      return fmt::format("SSH_HOST_UNKNOWN|{}|{}|{}", key.host, key.port, key.fingerprint);
    case AppErrorKind::kSshHostChanged:
      return fmt::format("SSH_HOST_CHANGED|{}|{}|{}|{}", key.host, key.port, key.fingerprint, key.expected);
    default: return redact_secrets(error.display());
  }
}

std::string read_only_sentence(std::string_view refused) {
  // `refused` is placed in the middle of the sentence and must read as its subject: "DROP TABLE"
  // gives "..., so DROP TABLE cannot run."
  return fmt::format(
      "This connection is read-only, so {} cannot run. Turn off read-only in the connection settings to allow it.",
      refused);
}

}  // namespace quorvel::core
