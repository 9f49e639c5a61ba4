/*
 * Checks the system prompt built from a chat request, first as whole texts against golden files
 * and then rule by rule. The tables vary phase, flags, tool set, action, language and the place of
 * the schema, and look for the passages each choice brings in. Many searches include the
 * neighbouring text, so they pin where a passage stands as well as its wording. The builder is
 * told directly whether masking is on, or, in the last test, reads it from a privacy session.
 */
#include "ai/prompt/chat_system_prompt.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "ai/chat/chat_request.hpp"
#include "ai/prompt/chat_prompt_texts.hpp"
#include "ai/prompt/investigation_control.hpp"
#include "core/json.hpp"
#include "core/unicode_text.hpp"
#include "pii/pii_session.hpp"
#include "support/file_text.hpp"

namespace quorvel::ai {
namespace {

// Moves on by one character after a hit, so overlapping hits count. Two markers on consecutive
// lines share a line break and are still counted as two.
std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Includes the line breaks on both sides, so the marker is counted only where it has a line to
// itself.
constexpr std::string_view kMarker = "\n<<quorvel:turn-context>>\n";

// Each request in golden/<name>.request.json is built and compared byte for
// byte with golden/<name>.txt, a text reviewed line by line. Names ending in
// "_masked" are built with privacy masking active.
TEST(ChatSystemPrompt, MatchesTheReviewedTexts) {
  const std::filesystem::path folder = QUORVEL_PROMPT_GOLDEN_DIR;
  std::size_t compared = 0;
  // The directory may be listed in any order; each request is compared on its own, so this does
  // not matter.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    if (!file.ends_with(".request.json")) continue;
    // Cuts the whole double suffix, so "x_masked.request.json" gives "x_masked". That name selects
    // the expected text and switches masking on.
    const std::string name = file.substr(0, file.size() - std::string_view(".request.json").size());
    SCOPED_TRACE(name);
    const AiChatRequest request = deserialize_ai_chat_request(core::parse_json(testing::read_file_text(entry.path())));
    const std::string expected = testing::read_file_text(folder / (name + ".txt"));
    // An empty golden text would say nothing about the prompt, so the test stops here instead of
    // comparing against it.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(build_chat_system_prompt(request, name.ends_with("_masked")), expected);
    ++compared;
  }
  // Without this count an empty folder would pass with nothing compared. Adding or removing a
  // golden pair means changing the number.
  EXPECT_EQ(compared, 13U);
}

TEST(ChatSystemPrompt, PlacesTheControlBlockMarkerAndPrivacyByPhase) {
  // The phase and the control switch go into the request; the last two fields say which parts are
  // expected in the prompt.
  struct Case {
    std::string_view label;
    std::optional<std::string> followup;
    bool control;
    bool has_control;
    bool has_marker;
  };
  // The marker needs control and a regular turn, and "tools" counts as one. Gather, repair and
  // feedback carry the control block without the marker, and the answer phase has neither even
  // under control. Phases are compared exactly, so "Answer" is an unknown phase and is handled as
  // a regular turn.
  for (const Case& c : std::initializer_list<Case>{
           {"regular turn under control", std::nullopt, true, true, true},
           {"tools under control is a regular turn", "tools", true, true, true},
           {"tools without control", "tools", false, false, false},
           {"gather under control", "gather", true, true, false},
           {"repair under control", "repair", true, true, false},
           {"feedback under control", "feedback", true, true, false},
           {"answer under control", "answer", true, false, false},
           {"Answer is not the answer phase", "Answer", true, true, true},
           {"regular turn without control", std::nullopt, false, false, false},
       }) {
    SCOPED_TRACE(c.label);
    AiChatRequest request{.action = AiChatAction::kAgent,
                          .schema_context = "public.t (id)",
                          .db_type = "postgresql",
                          .language = "en",
                          .timezone = "UTC",
                          .local_date = "2024-03-14",
                          .followup = c.followup,
                          .control_tools = c.control};
    // Each row is built with and without masking, as the privacy paragraph must not disturb the
    // order of the other parts.
    for (const bool masked : {false, true}) {
      const std::string prompt = build_chat_system_prompt(request, masked);
      EXPECT_EQ(count_of(prompt, kInvestigationControlMarker), c.has_control ? 1U : 0U);
      EXPECT_EQ(count_of(prompt, kMarker), c.has_marker ? 1U : 0U);
      if (c.has_marker) {
        // The block and the date rules come before the marker, the context after it.
        EXPECT_LT(prompt.find(kInvestigationControlMarker), prompt.find(kMarker));
        // The date rules point forward to the calendar section, which comes after the marker.
        // Rules therefore stay in the first part of the prompt, and the values for this turn in
        // the second.
        EXPECT_LT(prompt.find("\n\nDates (the bounds are in ## User calendar below):\n"), prompt.find(kMarker));
        EXPECT_GT(prompt.find("\n## User calendar\n"), prompt.find(kMarker));
        // Guards against the date rules appearing on both sides of the marker.
        EXPECT_EQ(count_of(prompt, "Apply a date filter only when the user asked"), 1U);
      } else if (c.has_control) {
        // In these phases the control text closes the prompt. With masking on, only the privacy
        // paragraph may follow it, which this line and the check below establish together.
        const std::string tail = "\n\n" + std::string(kInvestigationControlText);
        EXPECT_TRUE(masked ? contains(prompt, tail + "\n\n" + std::string(kPrivacyParagraph)) : prompt.ends_with(tail));
      }
      // Whatever the phase, the privacy paragraph is the very last text when masking is on and is
      // not at the end when it is off.
      EXPECT_EQ(prompt.ends_with("\n\n" + std::string(kPrivacyParagraph)), masked);
      // The count rules out a second copy further up, and a stray one when masking is off.
      EXPECT_EQ(count_of(prompt, "PRIVACY — "), masked ? 1U : 0U);
    }
  }
}

TEST(ChatSystemPrompt, ControlLinesFollowTheFlags) {
  struct Case {
    std::vector<std::string> flags;
    std::size_t lines;
  };
  // The full block has 53 lines. Each flag removes one, so both together leave 51.
  for (const Case& c : std::initializer_list<Case>{
           {{}, 53}, {{"no_formula"}, 52}, {{"no_metrics"}, 52}, {{"no_formula", "no_metrics"}, 51}}) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    // Runs the count for a regular turn, where more text follows the block, and for "gather",
    // where the block ends the prompt.
    for (const std::optional<std::string>& followup :
         {std::optional<std::string>{}, std::optional<std::string>{"gather"}}) {
      const std::string prompt = build_chat_system_prompt(AiChatRequest{.db_type = "mysql",
                                                                        .language = "es",
                                                                        .followup = followup,
                                                                        .control_tools = true,
                                                                        .agent_flags = c.flags},
                                                          false);
      // An assertion, since a missing marker would give npos as the start and substr would throw.
      const std::size_t start = prompt.find(kInvestigationControlMarker);
      ASSERT_NE(start, std::string::npos);
      // The block runs to the first blank line, or to the end of the prompt if there is none. It
      // must therefore contain no blank line itself, or the count would stop short.
      const std::size_t end = prompt.find("\n\n", start);
      const std::string_view block =
          std::string_view(prompt).substr(start, end == std::string::npos ? end : end - start);
      // The last line has no line break within the slice, hence the 1 added.
      EXPECT_EQ(count_of(block, "\n") + 1, c.lines);
    }
  }
}

// For the agent action the tool set selects two passages separately: the mode text and the thought
// line.
TEST(ChatSystemPrompt, AgentToolSetsChooseTheirModeTextAndThoughtLine) {
  struct Case {
    std::optional<std::string> tool_set;
    bool control;
    std::string_view mode_start;
    std::string_view thought;
  };
  // "read" and "monitor" share the general mode text but have their own thought lines. For
  // "analyze" the control switch changes the mode text and leaves the thought line alone. "design"
  // means nothing special as a tool set and gets the defaults, like no tool set at all.
  for (const Case& c : std::initializer_list<Case>{
           {std::nullopt, false, "Mode: agent. You are a senior DBA agent", kThoughtLineDefault},
           {"full", false, "Mode: agent. You are a senior DBA agent", kThoughtLineDefault},
           {"read", false, "Mode: agent. You are a senior DBA agent", kThoughtLineRead},
           {"monitor", false, "Mode: agent. You are a senior DBA agent", kThoughtLineMonitor},
           // The prompt compares the tool set exactly, although the tool selection trims and case-folds it.
           {" Monitor ", false, "Mode: agent. You are a senior DBA agent", kThoughtLineDefault},
           {"write", false, "Mode: agent (write).", kThoughtLineWrite},
           {"schema", false, "Mode: agent (schema / DDL).", kThoughtLineSchema},
           {"explain", false, "Mode: agent (explain).", kThoughtLineExplain},
           {"advisory", false, "Mode: agent (advisory).", kThoughtLineAdvisory},
           {"security", false, "Mode: agent (security / DBA access control).", kThoughtLineSecurity},
           {"analyze", false, "Mode: agent (analyze). The user", kThoughtLineAnalyzeOther},
           {"analyze", true, "Mode: agent (analyze) — investigation.", kThoughtLineAnalyzeOther},
           {"design", false, "Mode: agent. You are a senior DBA agent", kThoughtLineDefault},
       }) {
    SCOPED_TRACE(c.tool_set.value_or("(none)"));
    const std::string prompt = build_chat_system_prompt(AiChatRequest{.action = AiChatAction::kAgent,
                                                                      .db_type = "postgresql",
                                                                      .language = "pt",
                                                                      .tool_set = c.tool_set,
                                                                      .control_tools = c.control},
                                                        false);
    // "No filler." ends the passage before the mode text. Searching for both together shows that
    // the mode text follows directly, with one blank line between.
    EXPECT_TRUE(contains(prompt, "No filler.\n\n" + std::string(c.mode_start)));
    // The leading line break makes sure that the thought line starts a line of its own.
    EXPECT_TRUE(contains(prompt, "\n" + std::string(c.thought) +
                                     " Thought summaries are visible to the user. Write one "
                                     "short sentence in Spanish"));
  }
}

// Covers the actions other than the agent. For these the action picks the task or mode text, and
// only the freeform rows also depend on the tool set.
TEST(ChatSystemPrompt, ActionsChooseTheirModeText) {
  struct Case {
    AiChatAction action;
    std::optional<std::string> tool_set;
    std::string_view mode_start;
  };
  // Freeform with "read" follows the user's instructions, for dashboard JSON and the like. The
  // comparison is exact, so "Read" gets the text for answering a database question instead.
  for (const Case& c : std::initializer_list<Case>{
           {AiChatAction::kGenerate, std::nullopt, "Task: generate new SQL from the user's request using ## Schema.\n"},
           {AiChatAction::kChange, std::nullopt, "Task: apply the user's requested change to ## Current SQL"},
           {AiChatAction::kFix, std::nullopt, "Task: fix the SQL using ## Error and ## Current SQL.\n"},
           {AiChatAction::kOptimize, std::nullopt, "Task: optimize ## Current SQL.\nOutput format (strict):\n"},
           {AiChatAction::kExplain, std::nullopt, "Task: explain the SQL concisely. Do not rewrite unless asked."},
           {AiChatAction::kFreeform, "read", "Task: follow the user instructions exactly (dashboard JSON or similar)."},
           {AiChatAction::kFreeform, "Read", "Task: answer the DB question. Use ```sql``` only when needed."},
           {AiChatAction::kQuery, std::nullopt, "Mode: query — teach and advise; the UI does NOT auto-execute SQL."},
           {AiChatAction::kPlan, std::nullopt,
            "Mode: plan — ALWAYS show a plan and wait for approval before ANY SQL runs."},
           {AiChatAction::kDesign, std::nullopt, "Mode: design — senior data modeling partner."},
       }) {
    SCOPED_TRACE(c.mode_start);
    const std::string prompt = build_chat_system_prompt(
        AiChatRequest{.action = c.action, .db_type = "oracle", .language = "en", .tool_set = c.tool_set}, false);
    EXPECT_TRUE(contains(prompt, "No filler.\n\n" + std::string(c.mode_start)));
    // This label must not appear for any of these actions.
    EXPECT_FALSE(contains(prompt, "Thought summaries: "));
  }
  const std::string freeform = build_chat_system_prompt(
      AiChatRequest{.action = AiChatAction::kFreeform, .db_type = "oracle", .language = "en", .tool_set = "read"},
      false);
  // The percent signs and the ellipsis have to arrive in the prompt exactly as written.
  EXPECT_TRUE(contains(freeform, "then use resolved id or LIKE '%…%' — never col = 'chat fragment'."));
}

TEST(ChatSystemPrompt, LanguageLinesAndTheSummaryLanguage) {
  struct Case {
    std::string_view code;
    std::string_view line;
    std::string_view summary_end;
  };
  // The code is trimmed and put in lower case first: " EN " selects the English line, and "PT" is
  // named as "pt". English and Spanish have lines of their own, while "pt" gets a sentence that
  // quotes the code.
  for (const Case& c : std::initializer_list<Case>{
           {" EN ", kLanguageLineEnglish, "\nWrite title, takeaways, and watch-next in English."},
           {"es", kLanguageLineSpanish, "\nEscribe el título, los hallazgos y lo que hay que vigilar en español."},
           {"PT",
            "UI language code: pt. Always write explanatory text and thought summaries in that language — ignore "
            "the language of ## Error.",
            ". Write title, takeaways, and watch-next in language code pt."},
       }) {
    SCOPED_TRACE(c.code);
    AiChatRequest request{.db_type = "postgresql", .language = std::string(c.code)};
    // Ties the language line to its place: straight after the introduction with the database name,
    // and before the rules.
    EXPECT_TRUE(build_chat_system_prompt(request, false)
                    .starts_with("You are Quorvel AI (PostgreSQL). " + std::string(c.line) + "\n\nRules:\n"));
    // The same request becomes an answer turn with a summary. The summary's language then has to
    // be the last thing the prompt says.
    request.followup = "answer";
    request.response_summary = true;
    EXPECT_TRUE(build_chat_system_prompt(request, false).ends_with(c.summary_end));
  }
}

TEST(ChatSystemPrompt, SchemaRuleAndNotesFollowWhereTheSchemaTravels) {
  struct Case {
    bool in_system;
    std::string schema;
    std::string_view rule;
    std::string_view note;
  };
  // With the schema in the system prompt, the rule depends on whether there is any schema text,
  // and a single blank counts as none. With the schema in the history the rule stays the same, and
  // the closing note changes instead: one for a schema that is present, another for an empty one.
  for (const Case& c : std::initializer_list<Case>{
           {true, " ", kSchemaRuleNoSchema, ""},
           {true, "public.t (id)", kSchemaRuleRagFirst, ""},
           {false, "public.t (id)", kSchemaRuleFromHistory, kSchemaInHistoryNote},
           {false, "", kSchemaRuleFromHistory, kResultsContinueNote},
       }) {
    SCOPED_TRACE(c.schema);
    const std::string prompt = build_chat_system_prompt(AiChatRequest{.action = AiChatAction::kQuery,
                                                                      .schema_context = c.schema,
                                                                      .schema_in_system = c.in_system,
                                                                      .db_type = "postgresql",
                                                                      .language = "en"},
                                                        false);
    // The rule must be the first item in the list, directly under the heading.
    EXPECT_TRUE(contains(prompt, "\nRules:\n- " + std::string(c.rule) + "\n"));
    // Works out whether a schema section is due: it needs the schema in the system prompt and text
    // left after trimming. Of the four rows only the second qualifies.
    const bool schema_block = c.in_system && !core::trim_unicode_white_space(c.schema).empty();
    EXPECT_EQ(contains(prompt, "\n## Schema (RAG subset"), schema_block);
    // An empty note marks the rows without a closing note to look for.
    if (!c.note.empty()) {
      EXPECT_TRUE(prompt.ends_with("\n" + std::string(c.note) + "\n"));
    }
  }
}

TEST(ChatSystemPrompt, ToolFollowupOpeningsByActionAndToolSet) {
  struct Case {
    AiChatAction action;
    std::optional<std::string> tool_set;
    std::string_view start;
  };
  // The first row spells out the whole opening up to the follow-up text; the others stop once the
  // role is clear. For the plan action the tool set "write" does not change the role, while for
  // the agent the tool set decides it.
  for (
      const Case& c : std::initializer_list<Case>{
          {AiChatAction::kPlan, "write",
           "You are Quorvel AI (SQLite). UI language: English. Always write explanatory text and thought summaries in English — ignore the language of ## Error.\nTool-followup (plan):"},
          {AiChatAction::kDesign, std::nullopt, "You are Quorvel AI (SQLite), design collaborator. UI language"},
          {AiChatAction::kAgent, "write", "You are Quorvel AI (SQLite), DBA writing row data. UI language"},
          {AiChatAction::kAgent, "security", "You are Quorvel AI (SQLite), DBA security assistant. UI language"},
          {AiChatAction::kAgent, "schema", "You are Quorvel AI (SQLite), DBA proposing DDL. UI language"},
      }) {
    SCOPED_TRACE(c.tool_set.value_or("(none)"));
    const std::string prompt = build_chat_system_prompt(
        AiChatRequest{
            .action = c.action, .db_type = "sqlite", .language = "en", .followup = "tools", .tool_set = c.tool_set},
        false);
    EXPECT_TRUE(prompt.starts_with(c.start));
    // These requests do not ask for control tools, so a tool follow-up must carry no control
    // block.
    EXPECT_FALSE(contains(prompt, kInvestigationControlMarker));
  }
  const std::string analyze = build_chat_system_prompt(AiChatRequest{.action = AiChatAction::kAgent,
                                                                     .db_type = "sqlite",
                                                                     .language = "en",
                                                                     .followup = "tools",
                                                                     .tool_set = "analyze"},
                                                       false);
  // Checked apart from the table because this passage stands further inside the prompt and is
  // found by the end of the rule before it.
  EXPECT_TRUE(
      contains(analyze, "memory when they conflict.\nTool-followup (analyze): continue only the investigation"));
}

// Builds the same request twice on one session, and only the registration in between differs. The
// session is thus consulted at each build, so masking switched on later takes effect in the next
// prompt.
TEST(ChatSystemPrompt, TheSessionOverloadReadsWhetherMaskingIsActive) {
  pii::GuardedPiiSession session;
  const AiChatRequest request{.db_type = "postgresql", .language = "en"};
  EXPECT_FALSE(contains(build_chat_system_prompt(request, session), "PRIVACY — "));
  pii::register_connection_privacy(session, "c1", pii::PrivacySettings{.mask_pii = true});
  // The paragraph must also be the last text here, as it is when masking is passed in directly.
  EXPECT_TRUE(build_chat_system_prompt(request, session).ends_with(kPrivacyParagraph));
}

}  // namespace
}  // namespace quorvel::ai
