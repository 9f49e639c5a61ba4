#pragma once
// The three report shapes that an answer-phase round can oblige the model to
// follow (executive brief, developer report, executive summary) as JSON
// Schema documents built in code, the rule that picks one from a chat
// request, and the JSON string arrays that schemas use for key lists.

#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <vector>

namespace quorvel::ai {

struct AiChatRequest;

// Which report an answer-phase round asks for; the values are the wire
// numbers of the answer mode.
enum class AnswerResponseMode { kNone = 0, kExecutiveBrief = 1, kDeveloperReport = 2, kExecutiveSummary = 3 };

// None unless `followup` is exactly "answer" (no trimming, case-sensitive —
// kept so on purpose); then the summary when `responseSummary`, else the
// developer report when `responseJson` and `responseDeveloper`, else the
// brief when `responseJson`, else none.
AnswerResponseMode answer_response_mode(const AiChatRequest& request);

// A JSON array of the texts, in order.
nlohmann::ordered_json json_string_array(const std::vector<std::string_view>& texts);

// Each built afresh on every call; objects have "type", "properties",
// "required" (every property, in order) and "additionalProperties": false.
nlohmann::ordered_json executive_brief_schema();
nlohmann::ordered_json developer_report_schema();
nlohmann::ordered_json executive_summary_schema();

}  // namespace quorvel::ai
