#pragma once
// The masking settings a connection is saved with: whether its values are
// masked before they reach a model, and the columns the user marked as
// personal data.

#include <string>
#include <vector>

#include "core/record.hpp"

namespace quorvel::pii {

struct PrivacySettings {
  bool mask_pii = false;
  std::vector<std::string> pii_columns{};
  bool operator==(const PrivacySettings&) const = default;
};

constexpr auto record_description(const PrivacySettings*) {
  return core::describe_record<PrivacySettings>("PrivacySettings",
                                                core::field("maskPii", &PrivacySettings::mask_pii),
                                                core::field("piiColumns", &PrivacySettings::pii_columns));
}

}  // namespace quorvel::pii
