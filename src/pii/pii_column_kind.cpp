/*
 * Judges from a column's name alone which kind of personal data the column holds. The name is
 * trimmed, folded to lower-case ASCII words and split into tokens, and the same tokens are also
 * run together into one string. A fixed table of rules is then tried against both forms, and the
 * order of the table settles names that fit several rules. Nothing is kept between calls except
 * that table, which is built once.
 */
#include <string>
#include <vector>

#include "core/unicode_text.hpp"
#include "pii/pii_kind.hpp"

namespace quorvel::pii {
namespace {

using Words = std::vector<std::string_view>;

// kToken compares whole words and kPair two neighbouring words in order. kJoined looks for a
// substring in all words run together, so it also catches endings: "card_numbers" fits no pair,
// but "cardnumbers" contains "cardnumber".
enum class Match { kToken, kPair, kJoined };

// The word lists hold views, so their text must outlive the table; string literals do.
struct Rule {
  PiiKind kind = PiiKind::kPii;
  Match match = Match::kToken;
  Words words{};
  Words next{};        // second word of a pair rule
  Words unless_any{};  // the rule is skipped when any token is one of these
};

// Checked in order; the first rule that fires decides.
const std::vector<Rule>& column_rules() {
  // Words must be lower case, unaccented and free of separators, because they are compared with
  // folded tokens; any other spelling would not match. Moving a rule changes results:
  // "email_address" has a word of the e-mail rule and one of the address rule, and is e-mail only
  // because that rule comes first.
  static const std::vector<Rule> rules = {
      {PiiKind::kSecret, Match::kToken, {"password", "passwd", "pwd", "secret", "apikey"}},
      {PiiKind::kSecret, Match::kPair, {"api", "access", "refresh", "private", "secret"}, {"key", "token"}},
      {PiiKind::kEmail, Match::kToken, {"email", "emails", "mail", "correo", "courriel"}},
      {PiiKind::kEmail, Match::kJoined, {"email"}},
      {PiiKind::kIban, Match::kToken, {"iban", "clabe"}},
      {PiiKind::kCard, Match::kToken, {"cvv", "cvc", "ccnum", "pan"}},
      {PiiKind::kCard, Match::kPair, {"card", "credit", "debit", "cc", "tarjeta"}, {"number", "num", "no", "numero", "card"}},
      {PiiKind::kCard, Match::kJoined, {"cardnumber", "creditcard"}},
      {PiiKind::kCard, Match::kPair, {"account", "bank", "cuenta"}, {"number", "num", "no", "numero", "bancaria"}},
      {PiiKind::kIdnum,
       Match::kToken,
       {"ssn", "dni", "nif", "nie", "curp", "cedula", "passport", "pasaporte", "cpf", "rut", "identificacion"}},
      {PiiKind::kIdnum, Match::kPair, {"social"}, {"security"}},
      {PiiKind::kIdnum,
       Match::kPair,
       {"tax", "national", "document", "documento", "identity"},
       {"id", "number", "numero", "num", "no"}},
      {PiiKind::kIdnum, Match::kJoined, {"taxid", "nationalid"}},
      {PiiKind::kPhone,
       Match::kToken,
       {"phone", "telephone", "telefono", "tel", "celular", "cel", "mobile", "movil", "whatsapp", "fax"}},
      {PiiKind::kDob, Match::kToken, {"birth", "birthday", "birthdate", "dob", "nacimiento", "born"}},
      {PiiKind::kAddress,
       Match::kToken,
       {"address", "addr", "direccion", "domicilio", "street", "calle"},
       {},
       {"ip", "mac", "url", "web", "wallet", "contract", "server", "host"}},
      {PiiKind::kName,
       Match::kToken,
       {"firstname", "lastname", "fullname", "middlename", "surname", "apellido", "apellidos", "nombres"}},
      {PiiKind::kName,
       Match::kPair,
       {"first", "last", "middle", "full", "given", "family", "primer", "segundo", "customer", "client", "cliente",
        "employee", "empleado", "patient", "paciente", "contact", "contacto", "owner", "propietario"},
       {"name", "names", "nombre"}},
      {PiiKind::kName, Match::kPair, {"nombre"}, {"completo", "cliente", "empleado", "paciente", "contacto"}},
  };
  return rules;
}

// The plain letter of the accented capitals and small letters that column
// names commonly carry, or 0.
char plain_letter(std::string_view character) {
  // Compared as whole UTF-8 sequences, so the lookup needs the complete character, not its first
  // byte. Capitals map straight to the small letter, since the caller's ASCII lowering does not
  // touch them.
  static const std::pair<std::string_view, char> kAccented[] = {
      {"Á", 'a'}, {"à", 'a'}, {"á", 'a'}, {"â", 'a'}, {"ä", 'a'}, {"É", 'e'}, {"è", 'e'}, {"é", 'e'},
      {"ê", 'e'}, {"ë", 'e'}, {"Í", 'i'}, {"ì", 'i'}, {"í", 'i'}, {"î", 'i'}, {"ï", 'i'}, {"Ñ", 'n'},
      {"ñ", 'n'}, {"Ó", 'o'}, {"ò", 'o'}, {"ó", 'o'}, {"ô", 'o'}, {"ö", 'o'}, {"Ú", 'u'}, {"ù", 'u'},
      {"ú", 'u'}, {"û", 'u'}, {"ü", 'u'}};
  for (const auto& [accented, plain] : kAccented) {
    if (character == accented) return plain;
  }
  return 0;
}

// The byte length of the character at `at`; a broken sequence counts as one
// byte so the characters after it are still read.
std::size_t character_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte tells the length: 0xC3, which starts "é", gives 2. Values below 0xC0 are ASCII
  // or a stray continuation byte and count as 1.
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // This check must come before the loop, which would otherwise read past the end of a name cut
  // off inside a character.
  if (at + length > text.size()) return 1;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

// "customerEmail" -> "customer email", "FIRST_NAME" -> "first name",
// "teléfonoMóvil" -> "telefono movil", "userID" -> "user id".
std::string normalise_column_name(std::string_view name) {
  std::string out;
  // A new word starts only where a capital follows a small letter or digit. A run of capitals
  // therefore stays together ("IBANCode" becomes "ibancode"), while "line2Phone" becomes "line2
  // phone".
  bool after_small_or_digit = false;
  std::size_t at = 0;
  while (at < name.size()) {
    const auto byte = static_cast<unsigned char>(name[at]);
    const std::size_t length = character_length(name, at);
    if (byte >= 'A' && byte <= 'Z') {
      if (after_small_or_digit) out.push_back(' ');
      out.push_back(static_cast<char>(byte + 32));
      after_small_or_digit = false;
    } else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
      out.push_back(static_cast<char>(byte));
      after_small_or_digit = true;
    } else if (const char plain = plain_letter(name.substr(at, length)); plain != 0) {
      out.push_back(plain);
      // An accented letter counts as a small one, so a capital after it still opens a word:
      // "caféName" becomes "cafe name".
      after_small_or_digit = true;
    } else {
      // Underscores, dots, blanks and characters without a plain letter all end the current word.
      // Several in a row leave several spaces, which split_tokens tolerates.
      out.push_back(' ');
      after_small_or_digit = false;
    }
    // Steps over the whole character, so a multi-byte letter yields one output byte rather than
    // one per byte.
    at += length;
  }
  return out;
}

// Runs of spaces give no empty tokens, and a text of spaces alone gives an empty list.
std::vector<std::string> split_tokens(const std::string& text) {
  std::vector<std::string> tokens;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t begin = text.find_first_not_of(' ', at);
    if (begin == std::string::npos) break;
    // The last word has no space after it; find then returns npos, which the minimum turns into
    // the end of the text.
    const std::size_t end = std::min(text.find(' ', begin), text.size());
    tokens.push_back(text.substr(begin, end - begin));
    at = end;
  }
  return tokens;
}

// An empty list matches nothing, so a rule without unless_any words is never held back by them.
bool is_one_of(std::string_view token, const Words& words) {
  for (const std::string_view word : words) {
    if (token == word) return true;
  }
  return false;
}

// Exception words are looked for in all tokens before any match is tried, wherever they stand:
// "ip_address" contains "address", but "ip" stops the address rule.
bool fires(const Rule& rule, const std::vector<std::string>& tokens, const std::string& joined) {
  for (const std::string& token : tokens) {
    if (is_one_of(token, rule.unless_any)) return false;
  }
  switch (rule.match) {
    case Match::kToken:
      for (const std::string& token : tokens) {
        if (is_one_of(token, rule.words)) return true;
      }
      return false;
    case Match::kPair:
      // Written as i + 1 < size because size() - 1 would wrap around on an empty list. A single
      // token has no neighbour and cannot fire. Order counts: "first_name" fires, "name_first"
      // does not.
      for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (is_one_of(tokens[i], rule.words) && is_one_of(tokens[i + 1], rule.next)) return true;
      }
      return false;
    case Match::kJoined:
      for (const std::string_view word : rule.words) {
        if (joined.find(word) != std::string::npos) return true;
      }
      return false;
  }
  // Reached only with a value outside the enum.
  return false;
}

}  // namespace

std::optional<PiiKind> classify_pii_column(std::string_view column_name) {
  const std::vector<std::string> tokens = split_tokens(normalise_column_name(core::trim_unicode_white_space(column_name)));
  // A name such as "___" folds to spaces alone and has no kind.
  if (tokens.empty()) return std::nullopt;
  std::string joined;
  // Joined without separators, so a kJoined word can span several tokens: "tax_ids" becomes
  // "taxids", which contains "taxid".
  for (const std::string& token : tokens) joined += token;
  for (const Rule& rule : column_rules()) {
    if (fires(rule, tokens, joined)) return rule.kind;
  }
  return std::nullopt;
}

}  // namespace quorvel::pii
