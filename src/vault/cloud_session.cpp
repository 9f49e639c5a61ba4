/*
 * Answers from stored state whether both cloud tokens are present, which user id the active-user
 * file names and which folder belongs to an id. The id comes back exactly as the file holds it,
 * and user_profile_dir maps it to a folder name byte by byte.
 */
#include "vault/cloud_session.hpp"

#include <system_error>

#include "core/app_error.hpp"
#include "core/atomic_file.hpp"
#include "core/json.hpp"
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
    // Valid JSON of another shape, such as an array, counts as nobody signed in.
    if (!value.is_object()) return std::nullopt;
    std::string user_id = core::read_json_value<ActiveUserFile>(value).user_id;
    if (user_id.empty()) return std::nullopt;
    return user_id;
  } catch (const std::system_error&) {
    return std::nullopt;
  } catch (const core::JsonReadError&) {
    return std::nullopt;
  }
}

std::filesystem::path user_profile_dir(const std::filesystem::path& data_dir, std::string_view user_id) {
  if (user_id.empty()) throw core::AppError::store("invalid user id");
  std::string folder(user_id);
  for (char& ch : folder) {
    // Dots and slashes are replaced too, so "../a" becomes "___a" and stays a single folder below
    // "users".
    if (!is_plain_name_character(ch)) ch = '_';
  }
  return data_dir / "users" / folder;
}

}  // namespace quorvel::vault
