#pragma once
// The kinds of personal data the masking knows. A kind's text is also the
// prefix of its placeholders ("email_3").

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/record.hpp"

namespace quorvel::pii {

enum class PiiKind { kEmail, kPhone, kName, kAddress, kIdnum, kCard, kIban, kDob, kSecret, kPii };

inline constexpr std::size_t kPiiKindCount = 10;

constexpr auto enum_description(const PiiKind*) {
  return core::describe_enum<PiiKind, kPiiKindCount>(
      "PiiKind", {{{PiiKind::kEmail, "email"},
                   {PiiKind::kPhone, "phone"},
                   {PiiKind::kName, "name"},
                   {PiiKind::kAddress, "address"},
                   {PiiKind::kIdnum, "idnum"},
                   {PiiKind::kCard, "card"},
                   {PiiKind::kIban, "iban"},
                   {PiiKind::kDob, "dob"},
                   {PiiKind::kSecret, "secret"},
                   {PiiKind::kPii, "pii"}}});
}

// The kind a column of this name holds, judged by its name alone: camel case,
// underscores and the common Spanish accents are normalised into words, then
// fixed word rules apply (secret first, then e-mail, IBAN, card, identity
// number, phone, birth date, address, person's name). None when no rule
// fires. Pure; never throws.
std::optional<PiiKind> classify_pii_column(std::string_view column_name);

}  // namespace quorvel::pii
