#pragma once
// Masking of everything sent to a model: the tracked values are replaced by
// their placeholders, and five detectors (e-mail, social-security number,
// IBAN, card, telephone) find further values, which are tracked on the spot.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "pii/pii_session.hpp"

namespace quorvel::pii {

// The text with its sensitive values replaced, and the number of
// replacements (also added to the session's count). Rebuilds the matcher
// first when values were added since the last build.
std::pair<std::string, std::uint64_t> mask_known_values(PiiSession& session, std::string_view text);

// Masks every string of `value` in place. Members with protocol keys (role,
// ids, model, signatures, inline data, schema types) are left alone, except
// inside a function's arguments or response, where every string and every
// key is the model's or the database's own text. Values also match in their
// JSON-escaped spelling, as they stand in JSON text carried in a string.
std::uint64_t mask_json_value(PiiSession& session, nlohmann::ordered_json& value);

// A model request body (JSON text), masked while masking is active.
std::string mask_json_payload(GuardedPiiSession& guarded, std::string_view body);

}  // namespace quorvel::pii
