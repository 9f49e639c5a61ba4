#include "core/redact.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::core {
namespace {

constexpr std::string_view kRedacted = "[REDACTED]";

struct Redaction {
  std::string_view pattern;
  std::string_view replacement;
};

// The literals that may carry a password: a quoted string (backslash
// escapes and doubled quotes read past, so an odd escape masks more rather
// than less; a literal cut short is masked to the end), in single or double
// quotes, or a bare word (Oracle's IDENTIFIED BY tiger).
constexpr std::string_view kSingleQuoted = R"re('(?:[^'\\]|\\[\s\S]|'')*(?:'|\z))re";
constexpr std::string_view kDoubleQuoted = R"re("(?:[^"\\]|\\[\s\S]|"")*(?:"|\z))re";
constexpr std::string_view kBareWord = R"re((?!(?:password|values|random)\b)[^\s'";,()]+)re";

// What may stand right before a password literal, in every engine's
// spelling (each ends in \K: only the literal is replaced).
// PASSWORD 'x', WITH PASSWORD = N'x', OLD_PASSWORD = 'x', PASSWORD('x'):
constexpr std::string_view kPasswordLead = R"re(\b(?:old_)?password\s*(?:=\s*)?(?:\(\s*)?(?:[ne](?=['\"]))?\K)re";
// The same before a double-quoted literal (MySQL's SET PASSWORD = "x"), where
// a sign or a blank must come first: "password":"x" is a JSON member.
constexpr std::string_view kPasswordDoubleLead = R"re(\b(?:old_)?password(?:\s*=\s*|\s*\(\s*|\s+)\K)re";
// IDENTIFIED [WITH|VIA plugin] BY|AS|USING 'x', also PASSWORD('x') or VALUES 'x':
constexpr std::string_view kIdentifiedLead =
    R"re(\bidentified\s+(?:(?:with|via)\s+\S+\s+)?(?:by|as|using)\s+(?:password\s*\(\s*|values\s+)?(?:n(?='))?\K)re";
// SET PASSWORD [FOR user] = 'x' (or = PASSWORD('x')):
constexpr std::string_view kSetPasswordLead =
    R"re(\bset\s+password\s*(?:for\s+[^=]+?)?=\s*(?:(?:old_)?password\s*\(\s*)?(?:n(?='))?\K)re";
// Oracle's and MySQL's old password: IDENTIFIED BY new REPLACE old:
constexpr std::string_view kReplaceLead = R"re(\bidentified\s+by\s+(?:'[^']*'|"[^"]*"|\S+)\s+replace\s+\K)re";
// SQL Server credentials: SECRET = 'x':
constexpr std::string_view kSecretLead = R"re(\bsecret\s*=\s*(?:n(?='))?\K)re";

struct SqlRedaction {
  std::string_view lead;
  std::string_view literal;
  std::string_view replacement;
};

// Applied in this order, each to the result of the one before; matching as
// below. The statement around a masked literal stays readable.
constexpr std::array<SqlRedaction, 14> kSqlPasswordRedactions = {{
    {kPasswordLead, kSingleQuoted, "'[REDACTED]'"},
    {kPasswordDoubleLead, kDoubleQuoted, "\"[REDACTED]\""},
    {R"re(\bpassword\s*=\s*\K)re", "0x[0-9a-f]+", "[REDACTED]"},
    {R"re(\bpassword\s+\K)re", R"re(\$(\w*)\$[\s\S]*?(?:\$\1\$|\z))re", "'[REDACTED]'"},
    {kIdentifiedLead, kSingleQuoted, "'[REDACTED]'"},
    {kIdentifiedLead, kDoubleQuoted, "\"[REDACTED]\""},
    {kIdentifiedLead, kBareWord, "[REDACTED]"},
    {kSetPasswordLead, kSingleQuoted, "'[REDACTED]'"},
    {kSetPasswordLead, kDoubleQuoted, "\"[REDACTED]\""},
    {kReplaceLead, kSingleQuoted, "'[REDACTED]'"},
    {kReplaceLead, kDoubleQuoted, "\"[REDACTED]\""},
    {kReplaceLead, kBareWord, "[REDACTED]"},
    {kSecretLead, kSingleQuoted, "'[REDACTED]'"},
    {kSecretLead, kDoubleQuoted, "\"[REDACTED]\""},
}};

// Applied in this order, each to the result of the one before, after the
// password literals above. All are case-insensitive and Unicode-aware (\s is
// any Unicode white space).
constexpr std::array<Redaction, 16> kRedactions = {{
    // An assignment whose value is an already masked literal is left as is.
    {R"re(password[=:](?!'\[REDACTED\]')\S+)re", "[REDACTED]"},
    // A bare scheme followed by a comma names the scheme in a sentence
    // ("Usa postgres://, mysql://, ..."); it holds no address to hide.
    {R"re(postgres://(?!,)[^\s]+)re", "[REDACTED]"},
    {R"re(mysql://(?!,)[^\s]+)re", "[REDACTED]"},
    {R"re(mariadb://(?!,)[^\s]+)re", "[REDACTED]"},
    {R"re(bearer\s+\S+)re", "[REDACTED]"},
    {R"re(key=\S+)re", "[REDACTED]"},
    {R"re(api[_-]?key[=:]\S+)re", "[REDACTED]"},
    // The same assignments written with blanks around the sign, as in
    // headers and log lines ("password: x").
    {R"re(password[ \t]*[=:][ \t]*(?!'\[REDACTED\]')\S+)re", "[REDACTED]"},
    {R"re(x-goog-api-key[ \t]*:[ \t]*\S+)re", "[REDACTED]"},
    {R"re((?:access|refresh)_token[ \t]*[=:][ \t]*\S+)re", "[REDACTED]"},
    // Provider keys recognised by their own shape, wherever they stand.
    {R"re(\bsk-[a-z0-9_-]{12,})re", "[REDACTED]"},
    {R"re(\bAIza[0-9a-z_-]{30,})re", "[REDACTED]"},
    // The user and password of a URL of any other scheme: user:secret@host.
    {R"re((?<=://)[^\s/@:]*:[^\s/@]*(?=@))re", "[REDACTED]"},
    // A password member of JSON text keeps its key and stays valid JSON.
    {R"re("[a-z0-9_-]*(?:password|passphrase)"\s*:\s*\K"(?:[^"\\]|\\.)*")re", "\"[REDACTED]\""},
    {R"re("(?:access|refresh)_?token"\s*:\s*\K"(?:[^"\\]|\\.)*")re", "\"[REDACTED]\""},
    // ODBC-style connection strings: Pwd=secret; or Pwd={se;cret}.
    {R"re(\bpwd\s*=\s*\K(?:\{(?:[^}]|\}\})*\}|[^;\s]+))re", "[REDACTED]"},
}};

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

// A pattern compiled once for the process: a compiled pattern is only read
// while matching, so every thread shares it. A null code failed to compile.
struct CompiledRedaction {
  std::unique_ptr<pcre2_code, CodeDeleter> code;
  std::string_view replacement;
};

CompiledRedaction compile_redaction(const std::string& pattern, std::string_view replacement) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  return CompiledRedaction{
      .code = std::unique_ptr<pcre2_code, CodeDeleter>(
          pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                        PCRE2_CASELESS | PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error_code, &error_offset,
                        nullptr)),
      .replacement = replacement};
}

const std::vector<CompiledRedaction>& sql_password_redactions() {
  static const std::vector<CompiledRedaction> compiled = [] {
    std::vector<CompiledRedaction> list;
    for (const SqlRedaction& redaction : kSqlPasswordRedactions) {
      list.push_back(
          compile_redaction(std::string(redaction.lead) + std::string(redaction.literal), redaction.replacement));
    }
    return list;
  }();
  return compiled;
}

const std::vector<CompiledRedaction>& secret_redactions() {
  static const std::vector<CompiledRedaction> compiled = [] {
    std::vector<CompiledRedaction> list;
    for (const Redaction& redaction : kRedactions) {
      list.push_back(compile_redaction(std::string(redaction.pattern), redaction.replacement));
    }
    return list;
  }();
  return compiled;
}

std::string apply_redaction(const CompiledRedaction& redaction, const std::string& text) {
  // Failing safe: a text that could not be scrubbed is not shown at all.
  if (!redaction.code) return std::string(kRedacted);

  const uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
  std::string output(text.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE output_length = output.size();
    const int result = pcre2_substitute(
        redaction.code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, options, nullptr, nullptr,
        reinterpret_cast<PCRE2_SPTR>(redaction.replacement.data()), redaction.replacement.size(),
        reinterpret_cast<PCRE2_UCHAR*>(output.data()), &output_length);
    if (result >= 0) {
      output.resize(output_length);
      return output;
    }
    if (result != PCRE2_ERROR_NOMEMORY) return std::string(kRedacted);
    output.assign(output_length, '\0');  // The needed size was reported; try once more.
  }
  return std::string(kRedacted);
}

}  // namespace

std::string redact_sql_passwords(std::string_view text) {
  std::string current(text);
  for (const CompiledRedaction& redaction : sql_password_redactions()) current = apply_redaction(redaction, current);
  return current;
}

std::string redact_secrets(std::string_view text) {
  std::string current = redact_sql_passwords(text);
  for (const CompiledRedaction& redaction : secret_redactions()) current = apply_redaction(redaction, current);
  return current;
}

}  // namespace quorvel::core
