#include "db/security/grant_definitions.hpp"

#include "core/ascii_text.hpp"

namespace quorvel::db::security {

std::vector<std::string> split_privilege_list(std::string_view text) {
  std::vector<std::string> privileges;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view piece = core::trim_spaces(text.substr(start, comma - start));
    if (!piece.empty()) privileges.push_back(core::ascii_upper(piece));
    start = comma + 1;
  }
  return privileges;
}

std::vector<DbGrantDefinition> split_grant_privileges(const std::vector<DbGrant>& items) {
  std::vector<DbGrantDefinition> definitions;
  for (const DbGrant& item : items) {
    std::vector<std::string> privileges = split_privilege_list(item.privileges);
    if (privileges.empty()) continue;
    definitions.push_back(DbGrantDefinition{.object = item.object, .privileges = std::move(privileges)});
  }
  return definitions;
}

std::string normalize_mysql_grant_object(std::string_view object) {
  std::string out;
  for (const char c : object) {
    if (c != '`') out += c;
  }
  return std::string(core::trim_spaces(out));
}

std::optional<DbGrantDefinition> mysql_grant_line_to_definition(std::string_view line) {
  const std::string upper_line = core::ascii_upper(line);
  if (line.size() <= 5 || !upper_line.starts_with("GRANT ") || upper_line.find(" TO ") == std::string::npos ||
      upper_line.starts_with("GRANT USAGE ON")) {
    return std::nullopt;
  }
  std::string_view text = core::trim_spaces(line);
  while (!text.empty() && text.back() == ';') text.remove_suffix(1);
  const std::string upper = core::ascii_upper(text);
  const std::size_t on = upper.find(" ON ");
  const std::size_t to = upper.find(" TO ");
  if (on == std::string::npos || to == std::string::npos || to <= on || on < 6) return std::nullopt;
  const std::string_view privilege_text = core::trim_spaces(text.substr(6, on - 6));
  const std::string_view object_text = core::trim_spaces(text.substr(on + 4, to - on - 4));
  if (privilege_text.starts_with('`') && privilege_text.find('@') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> privileges = split_privilege_list(privilege_text);
  if (privileges.empty()) return std::nullopt;
  return DbGrantDefinition{.object = normalize_mysql_grant_object(object_text), .privileges = std::move(privileges)};
}

std::vector<DbGrantDefinition> mysql_grants_to_definitions(const std::vector<DbGrant>& items) {
  std::vector<DbGrantDefinition> definitions;
  for (const DbGrant& item : items) {
    if (auto definition = mysql_grant_line_to_definition(item.privileges)) definitions.push_back(std::move(*definition));
  }
  return definitions;
}

}  // namespace quorvel::db::security
