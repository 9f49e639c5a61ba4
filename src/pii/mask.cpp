#include "pii/mask.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "core/json.hpp"
#include "core/json_text.hpp"
#include "core/unicode_text.hpp"
#include "pii/tracked_matcher.hpp"

namespace quorvel::pii {
namespace {

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;

enum class Check { kNone, kIban, kLuhn };

struct Detector {
  std::string_view pattern;
  PiiKind kind;
  Check check;
};

// In the order they run: the card expression before the telephone one.
constexpr std::array<Detector, 5> kDetectors = {{
    // Letters of every script, so that an address with an accented letter is
    // taken whole rather than from its last ASCII run; never starting right
    // after a letter or digit, and taking the whole of a top-level label
    // glued to its end.
    {R"((?<![\p{L}\p{N}\p{M}])[\p{L}\p{N}\p{M}._%+\-]+@[\p{L}\p{N}\p{M}\-]+(?:\.[\p{L}\p{N}\p{M}\-]+)*\.\p{L}{2,}[\p{L}\p{N}\p{M}]*)",
     PiiKind::kEmail, Check::kNone},
    {R"(\b\d{3}-\d{2}-\d{4}\b)", PiiKind::kIdnum, Check::kNone},
    {R"(\b[A-Z]{2}\d{2}[A-Z0-9]{11,30}\b)", PiiKind::kIban, Check::kIban},
    {R"(\b\d(?:[ \-]?\d){12,18}\b)", PiiKind::kCard, Check::kLuhn},
    {R"(\+\d[\d ().\-]{7,17}\d|\b\(?\d{3}\)?[ .\-]\d{3}[ .\-]\d{4}\b)", PiiKind::kPhone, Check::kNone},
}};

const std::array<Code, 5>& compiled_detectors() {
  static const std::array<Code, 5> codes = [] {
    std::array<Code, 5> built;
    for (std::size_t i = 0; i < kDetectors.size(); ++i) {
      int error = 0;
      PCRE2_SIZE offset = 0;
      built[i].reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kDetectors[i].pattern.data()),
                                   kDetectors[i].pattern.size(), PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF,
                                   &error, &offset, nullptr));
      // Compiled to machine code where the platform allows: every string of
      // every request body runs five searches. Without it the interpreter
      // gives the same matches.
      if (built[i]) pcre2_jit_compile(built[i].get(), PCRE2_JIT_COMPLETE);
    }
    return built;
  }();
  return codes;
}

constexpr std::array<std::string_view, 10> kSkippedKeys = {"thoughtSignature", "thought_signature", "id",
                                                           "tool_call_id",     "role",              "model",
                                                           "type",             "mimeType",          "data",
                                                           "signature"};
// Members whose whole subtree is free text of the model or the database.
constexpr std::array<std::string_view, 3> kFreeTextKeys = {"args", "response", "arguments"};

bool valid_iban(std::string_view match) {
  if (match.size() < 15 || match.size() > 34) return false;
  const std::string moved = std::string(match.substr(4)) + std::string(match.substr(0, 4));
  unsigned remainder = 0;
  for (char c : moved) {
    if (c >= '0' && c <= '9') {
      remainder = (remainder * 10 + static_cast<unsigned>(c - '0')) % 97;
    } else if (c >= 'A' && c <= 'Z') {
      const unsigned value = static_cast<unsigned>(c - 'A') + 10;
      remainder = (remainder * 100 + value) % 97;
    } else {
      return false;
    }
  }
  return remainder == 1;
}

bool valid_card(std::string_view match) {
  std::vector<int> digits;
  for (char c : match) {
    if (c >= '0' && c <= '9') digits.push_back(c - '0');
  }
  if (digits.size() < 13 || digits.size() > 19) return false;
  int sum = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    int digit = digits[digits.size() - 1 - i];
    if (i % 2 == 1) {
      digit *= 2;
      if (digit > 9) digit -= 9;
    }
    sum += digit;
  }
  return sum % 10 == 0;
}

// The code point that starts at `at`, or that ends right before it.
utf8proc_int32_t code_point_at(std::string_view text, std::size_t at) {
  utf8proc_int32_t code_point = -1;
  utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                   static_cast<utf8proc_ssize_t>(text.size() - at), &code_point);
  return code_point;
}

utf8proc_int32_t code_point_before(std::string_view text, std::size_t at) {
  return code_point_at(text, at - core::last_characters(text.substr(0, at), 1).size());
}

bool is_letter_or_digit(utf8proc_int32_t code_point) {
  if (code_point < 0) return false;
  switch (utf8proc_category(code_point)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT: case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// A letter or digit right before or after a match: the match is part of a
// longer word ("Ann" in "Annual"), and a placeholder put there would be glued
// to the word, where unmasking could not tell it from a made-up one.
bool glued_to_a_word(std::string_view text, std::size_t start, std::size_t end) {
  if (start > 0 && is_letter_or_digit(code_point_before(text, start))) return true;
  return end < text.size() && is_letter_or_digit(code_point_at(text, end));
}

// A telephone number written against a word ("call+34 612 345 678",
// "tel(555) 123-4567") is still masked: its placeholder, glued to letters,
// reads back as one. Against a digit it would not ("5phone_1" and
// "phone_12" are other texts), so there it stays.
bool only_letters_touch(std::string_view text, std::size_t start, std::size_t end) {
  const auto is_digit = [](utf8proc_int32_t code_point) {
    return code_point >= 0 && utf8proc_category(code_point) == UTF8PROC_CATEGORY_ND;
  };
  if (start > 0 && is_digit(code_point_before(text, start))) return false;
  return end >= text.size() || !is_digit(code_point_at(text, end));
}

bool needs_exact_form(std::string_view placeholder) {
  return placeholder.starts_with("name_") || placeholder.starts_with("address_") || placeholder.starts_with("pii_");
}

// `text` as it reads inside a JSON string. A tool result reaches an OpenAI
// model as JSON text inside a string, where a line break, a quotation mark or
// a backslash of a value is written escaped.
std::string json_escaped(std::string_view text) {
  std::string quoted;
  core::append_json_string(quoted, text);
  return quoted.substr(1, quoted.size() - 2);
}

void rebuild_matcher(PiiSession& session) {
  std::vector<std::pair<std::string, TrackedValueEntry>> patterns;
  patterns.reserve(session.value_placeholders.size() * 2);
  for (const auto& [key, placeholder] : session.value_placeholders) {
    const std::string& first = session.placeholder_values[placeholder];
    std::vector<std::string> spellings{first};
    if (const auto forms = session.other_forms.find(placeholder); forms != session.other_forms.end()) {
      spellings.insert(spellings.end(), forms->second.begin(), forms->second.end());
    }
    for (std::size_t i = 0, count = spellings.size(); i < count; ++i) {
      std::string escaped = json_escaped(spellings[i]);
      if (escaped != spellings[i]) spellings.push_back(std::move(escaped));
    }
    TrackedValueEntry entry{.placeholder = placeholder};
    if (needs_exact_form(placeholder)) entry.required_forms = spellings;
    patterns.emplace_back(key, entry);
    if (const std::string escaped_key = json_escaped(key); escaped_key != key) patterns.emplace_back(escaped_key, entry);
    for (const std::string& spelling : spellings) {
      if (spelling != key) patterns.emplace_back(spelling, entry);
    }
  }
  session.tracked_matcher =
      patterns.empty() ? nullptr : std::make_shared<const TrackedMatcher>(std::move(patterns));
  session.matcher_stale = false;
}

// Where the placeholders put in by this masking stand in the text, in order.
using PlaceholderSpans = std::vector<std::pair<std::size_t, std::size_t>>;

std::uint64_t replace_tracked(const TrackedMatcher& matcher, std::string& text, PlaceholderSpans& spans) {
  std::string out;
  std::uint64_t count = 0;
  std::size_t copied = 0;
  std::size_t from = 0;
  while (auto match = matcher.find(text, from)) {
    from = match->end;
    const std::string_view found = std::string_view(text).substr(match->start, match->end - match->start);
    const auto& forms = match->entry->required_forms;
    if (glued_to_a_word(text, match->start, match->end)) continue;
    if (!forms.empty() && std::find(forms.begin(), forms.end(), found) == forms.end()) continue;
    out.append(text, copied, match->start - copied);
    spans.emplace_back(out.size(), out.size() + match->entry->placeholder.size());
    out.append(match->entry->placeholder);
    copied = match->end;
    ++count;
  }
  if (count > 0) {
    out.append(text, copied);
    text = std::move(out);
  }
  return count;
}

// The first placeholder span that [start, end) overlaps, if any.
const std::pair<std::size_t, std::size_t>* overlapped_span(const PlaceholderSpans& spans, std::size_t start,
                                                           std::size_t end) {
  for (const auto& span : spans) {
    if (span.first < end && start < span.second) return &span;
  }
  return nullptr;
}

std::uint64_t run_detector(PiiSession& session, const Detector& detector, const pcre2_code* code, std::string& text,
                           PlaceholderSpans& spans) {
  if (!code) return 0;
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
  std::vector<std::pair<std::size_t, std::size_t>> matches;
  for (std::size_t from = 0; from <= text.size();) {
    if (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0, data.get(), nullptr) < 0)
      break;
    const PCRE2_SIZE* span = pcre2_get_ovector_pointer(data.get());
    // A match may not take in a placeholder already put in ("name_1_bo@x.io"
    // is a name and an address): search again behind the placeholder.
    if (const auto* placeholder = overlapped_span(spans, span[0], span[1])) {
      from = std::max(placeholder->second, static_cast<std::size_t>(span[0]) + 1);
      continue;
    }
    matches.emplace_back(span[0], span[1]);
    from = span[1] > span[0] ? span[1] : span[1] + 1;
  }
  if (matches.empty()) return 0;
  std::string out;
  PlaceholderSpans moved;
  auto old_span = spans.begin();
  const auto moved_by = [](std::size_t position, std::ptrdiff_t offset) {
    return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(position) + offset);
  };
  std::uint64_t count = 0;
  std::size_t copied = 0;
  // Offset of the output against the input up to `copied`: spans before a
  // replacement move by it.
  std::ptrdiff_t offset = 0;
  for (const auto& [start, end] : matches) {
    const std::string_view found = std::string_view(text).substr(start, end - start);
    if (detector.check == Check::kIban && !valid_iban(found)) continue;
    if (detector.check == Check::kLuhn && !valid_card(found)) continue;
    if (glued_to_a_word(text, start, end) && !(detector.kind == PiiKind::kPhone && only_letters_touch(text, start, end))) {
      continue;
    }
    const auto placeholder = assign_pii_placeholder(session, detector.kind, found);
    if (!placeholder) continue;
    for (; old_span != spans.end() && old_span->first < start; ++old_span) {
      moved.emplace_back(moved_by(old_span->first, offset), moved_by(old_span->second, offset));
    }
    out.append(text, copied, start - copied);
    moved.emplace_back(out.size(), out.size() + placeholder->size());
    out.append(*placeholder);
    offset += static_cast<std::ptrdiff_t>(placeholder->size()) - static_cast<std::ptrdiff_t>(end - start);
    copied = end;
    ++count;
  }
  if (count > 0) {
    for (; old_span != spans.end(); ++old_span) {
      moved.emplace_back(moved_by(old_span->first, offset), moved_by(old_span->second, offset));
    }
    spans = std::move(moved);
    out.append(text, copied);
    text = std::move(out);
  }
  return count;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::uint64_t mask_value(PiiSession& session, core::Json& value, bool free_text) {
  if (value.is_string()) {
    auto [masked, count] = mask_known_values(session, value.get_ref<const std::string&>());
    if (count > 0) value = std::move(masked);
    return count;
  }
  std::uint64_t count = 0;
  if (value.is_array()) {
    for (core::Json& element : value) count += mask_value(session, element, free_text);
  } else if (value.is_object() && free_text) {
    // The keys of a tool's result or arguments are the database's text too
    // ({"Bo Chen": 2}). Two keys masked alike keep the later member.
    core::Json masked = core::Json::object();
    for (auto& [key, member] : value.items()) {
      count += mask_value(session, member, true);
      auto [masked_key, key_count] = mask_known_values(session, key);
      count += key_count;
      masked[key_count > 0 ? std::move(masked_key) : key] = std::move(member);
    }
    value = std::move(masked);
  } else if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (listed(kSkippedKeys, key)) continue;
      count += mask_value(session, member, listed(kFreeTextKeys, key));
    }
  }
  return count;
}

}  // namespace

std::pair<std::string, std::uint64_t> mask_known_values(PiiSession& session, std::string_view text) {
  std::string masked(text);
  if (masked.empty()) return {masked, 0};
  if (session.matcher_stale) rebuild_matcher(session);
  std::uint64_t count = 0;
  PlaceholderSpans spans;
  if (session.tracked_matcher) count += replace_tracked(*session.tracked_matcher, masked, spans);
  const auto& codes = compiled_detectors();
  for (std::size_t i = 0; i < kDetectors.size(); ++i) count += run_detector(session, kDetectors[i], codes[i].get(), masked, spans);
  session.masked_count += count;
  return {std::move(masked), count};
}

std::uint64_t mask_json_value(PiiSession& session, core::Json& value) { return mask_value(session, value, false); }

std::string mask_json_payload(GuardedPiiSession& guarded, std::string_view body) {
  PiiSessionGuard session = lock_pii_session(guarded);
  if (!pii_masking_active(*session)) return std::string(body);
  core::Json value = core::parse_json(body);
  mask_json_value(*session, value);
  return value.dump();
}

}  // namespace quorvel::pii
