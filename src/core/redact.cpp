#include "core/redact.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <memory>

namespace quorvel::core {
namespace {

constexpr std::string_view kRedacted = "[REDACTED]";

struct Redaction {
  std::string_view pattern;
  std::string_view replacement;
};

// Applied in this order, each to the result of the one before. All are
// case-insensitive and Unicode-aware (\s is any Unicode white space).
constexpr std::array<Redaction, 19> kRedactions = {{
    // Password literals of the SQL the back end writes for principals, first
    // so that the statement around them stays readable: PASSWORD 'x' and
    // WITH PASSWORD = 'x'; IDENTIFIED [WITH plugin] BY 'x' (MySQL escapes
    // included) or BY "x" (Oracle). A literal cut short is masked to the end.
    {R"re(\bpassword\s*=?\s*\K'(?:[^'\\]|\\[\s\S]|'')*(?:'|\z))re", "'[REDACTED]'"},
    {R"re(\bidentified\s+(?:with\s+\S+\s+)?(?:by|as)\s+\K'(?:[^'\\]|\\[\s\S]|'')*(?:'|\z))re", "'[REDACTED]'"},
    {R"re(\bidentified\s+(?:with\s+\S+\s+)?by\s+\K"(?:[^"]|"")*(?:"|\z))re", "\"[REDACTED]\""},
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

std::string apply_redaction(const Redaction& redaction, const std::string& text) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  std::unique_ptr<pcre2_code, CodeDeleter> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(redaction.pattern.data()), redaction.pattern.size(),
                    PCRE2_CASELESS | PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error_code, &error_offset,
                    nullptr));
  // Failing safe: a text that could not be scrubbed is not shown at all.
  if (!code) return std::string(kRedacted);

  const uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
  std::string output(text.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE output_length = output.size();
    const int result = pcre2_substitute(
        code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, options, nullptr, nullptr,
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

std::string redact_secrets(std::string_view text) {
  std::string current(text);
  for (const Redaction& redaction : kRedactions) current = apply_redaction(redaction, current);
  return current;
}

}  // namespace quorvel::core
