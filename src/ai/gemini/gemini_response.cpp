/*
 * Parses answer text by the record rules declared with the structs; failures throw.
 */
#include "ai/gemini/gemini_response.hpp"

#include "core/json.hpp"

namespace quorvel::ai {

GenerateResponse read_generate_response(std::string_view text) { return core::read_json_text<GenerateResponse>(text); }

}  // namespace quorvel::ai
