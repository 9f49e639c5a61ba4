#pragma once
// The mode texts that open an agent turn for the tool sets "security",
// "write", "schema" and "analyze" (with and without investigation control).
// Each is a whole text of fixed lines with the engine's pieces filled in; no
// text begins or ends with a line feed.

#include <string>
#include <string_view>

namespace quorvel::ai {

// Eight lines; the dialect line names the engine's base name.
std::string security_mode_prompt(std::string_view db_type);

// Ten lines, the fifth being the fourteen ask-rule lines (23 in all).
std::string write_mode_prompt(std::string_view db_type);

// Seven lines; CREATE TABLE qualifies as `database`.`table` on the MySQL
// family, as schema.table elsewhere.
std::string schema_mode_prompt(std::string_view db_type);

// Twenty-four lines with the engine's text-case note.
std::string analyze_mode_prompt(std::string_view db_type);

// Sixteen lines with the engine's text-case note; asks through ask_user.
std::string analyze_investigation_mode_prompt(std::string_view db_type);

}  // namespace quorvel::ai
