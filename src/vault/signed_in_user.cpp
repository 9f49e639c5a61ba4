/*
 * Keeps the signed-in user's id in a small JSON file, derives that user's profile folder from an
 * id and reports whether both cloud tokens are stored. write_active_user stores the id as given
 * while read_active_user trims it, so an id with outer white space does not come back unchanged.
 * user_profile_dir does not trim, so callers must pass the same form of an id each time to reach
 * the same folder.
 */
#include "vault/signed_in_user.hpp"

#include <system_error>

#include "core/app_error.hpp"
#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/pretty_json.hpp"
#include "core/unicode_text.hpp"
#include "vault/vault.hpp"

namespace quorvel::vault {
namespace {

struct ActiveUserFile {
  std::string user_id{};
};

constexpr auto record_description(const ActiveUserFile*) {
  return core::describe_record<ActiveUserFile>("ActiveUserFile", core::required("user_id", &ActiveUserFile::user_id));
}

bool is_plain_name_character(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-';
}

}  // namespace

bool has_cloud_session(Vault& vault) { return vault.has("cloud-access-token") && vault.has("cloud-refresh-token"); }

std::optional<std::string> read_active_user(const std::filesystem::path& data_dir) {
  try {
    const std::optional<std::string> text = core::read_file_if_exists(data_dir / kActiveUserFileName);
    if (!text) return std::nullopt;
    const core::Json value = core::parse_json(*text);
    if (!value.is_object()) return std::nullopt;
    const std::string user_id = core::read_json_value<ActiveUserFile>(value).user_id;
    const std::string_view trimmed = core::trim_unicode_white_space(user_id);
    if (trimmed.empty()) return std::nullopt;
    // Copies the text out, because `trimmed` only views the local user_id.
    return std::string(trimmed);
  } catch (const std::system_error&) {
    return std::nullopt;
  } catch (const core::JsonReadError&) {
    return std::nullopt;
  }
}

std::filesystem::path user_profile_dir(const std::filesystem::path& data_dir, std::string_view user_id) {
  if (user_id.empty()) throw core::AppError::store("invalid user id");
  std::string folder;
  for (const char ch : user_id) {
    // One "_" per character, whatever its length in UTF-8.
    if (core::is_utf8_continuation(ch)) continue;
    // The first byte stands for the whole character, so "é1" gives "_1". Different ids can share a
    // folder: "a.b" and "a_b" both give "a_b".
    folder.push_back(is_plain_name_character(ch) ? ch : '_');
  }
  return data_dir / "users" / folder;
}

void write_active_user(const std::filesystem::path& data_dir, std::string_view user_id) {
  const std::string text = core::pretty_json(core::to_json_text(ActiveUserFile{.user_id = std::string(user_id)}));
  try {
    core::write_file_atomically(data_dir / kActiveUserFileName, text);
  } catch (const std::system_error& error) {
    throw core::AppError::store("active user write: " + std::string(error.what()));
  }
}

}  // namespace quorvel::vault
