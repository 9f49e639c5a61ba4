/*
 * Renders a model request as one readable text: the system prompt, then each message with its tool
 * calls, then the tool definitions when there are some. The pieces are gathered as a list and
 * joined once at the end, so an empty entry becomes a blank line. Parameters that cannot be parsed
 * appear as {} and do not stop the rest.
 */
#include "ai/prompt/sent_prompt.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ai/gemini/gemini_request.hpp"
#include "core/json.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::ai {
namespace {

// Parameters as compact JSON with their keys in stored order, or "{}" when
// they do not read as JSON.
std::string compact_parameters(const core::RawJson& parameters) {
  try {
    return core::parse_json(parameters.text).dump();
  } catch (const std::exception&) {
    return "{}";
  }
}

}  // namespace

std::string render_sent_prompt(std::string_view system_prompt, const std::vector<AiMessage>& messages,
                               const std::vector<AiToolDefinition>& tools) {
  std::string system;
  // Only the first marker is replaced, by one line feed, so "A", marker, "B" becomes "A\nB". The
  // trim further down removes that line feed when the marker stands at the very start or end.
  if (const auto marker = system_prompt.find(kTurnContextMarker); marker != std::string_view::npos) {
    system.append(system_prompt.substr(0, marker))
        .append("\n")
        .append(system_prompt.substr(marker + kTurnContextMarker.size()));
  } else {
    system.assign(system_prompt);
  }

  std::vector<std::string> lines;
  lines.emplace_back("=== SYSTEM ===");
  lines.emplace_back(core::trim_unicode_white_space(system));
  lines.emplace_back();
  lines.push_back(fmt::format("=== MESSAGES ({}) ===", messages.size()));
  for (const AiMessage& message : messages) {
    lines.emplace_back();
    lines.push_back(fmt::format("--- {} ---", message.role));
    if (message.name) lines.push_back(fmt::format("name: {}", *message.name));
    if (message.tool_call_id) lines.push_back(fmt::format("tool_call_id: {}", *message.tool_call_id));
    if (!message.content.empty()) lines.push_back(message.content);
    // An absent list is treated as an empty one. value_or returns a copy, which the range-for
    // keeps alive until the loop ends.
    for (const AiToolCall& call : message.tool_calls.value_or(std::vector<AiToolCall>{})) {
      lines.push_back(fmt::format("tool_call {} {}({})", call.id, call.name, call.arguments));
    }
  }
  if (!tools.empty()) {
    lines.emplace_back();
    lines.push_back(fmt::format("=== TOOLS ({}) — full JSON schemas sent to the API ===", tools.size()));
    lines.emplace_back("(These schemas are billed as input tokens even though older debug views only listed names.)");
    for (const AiToolDefinition& tool : tools) {
      lines.push_back(
          fmt::format("- {}: {}\n  parameters: {}", tool.name, tool.description, compact_parameters(tool.parameters)));
    }
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace quorvel::ai
