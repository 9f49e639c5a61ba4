#pragma once
// What start-up and the profile switch need to know of the cloud session: is
// there one (both tokens in the vault), who is signed in ("active-user.json")
// and where that user's profile folder lies. Not the cloud API client.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::vault {

inline constexpr std::string_view kActiveUserFileName = "active-user.json";

class Vault;

// True when `vault` holds "cloud-access-token" and then also
// "cloud-refresh-token". Never throws; a vault that cannot answer gives false.
bool has_cloud_session(Vault& vault);

// The "user_id" of the JSON object in `data_dir`/active-user.json with white
// space trimmed, or none when the file is missing, unreadable, not such an
// object, or names no id. Never throws.
std::optional<std::string> read_active_user(const std::filesystem::path& data_dir);

// `data_dir`/users/<id>, where every character of `user_id` other than an
// ASCII letter, digit or "-" becomes one "_" (a character of several UTF-8
// bytes too), so the id is always one plain folder name. Throws core::AppError Store "invalid user id" for the empty id, which
// would name the "users" folder itself.
std::filesystem::path user_profile_dir(const std::filesystem::path& data_dir, std::string_view user_id);

// Makes "active-user.json" in `data_dir` name `user_id` exactly, as
// {"user_id": ...} laid out pretty, replacing the file whole. Throws Store
// "active user write: {}"; the file is then as it was.
void write_active_user(const std::filesystem::path& data_dir, std::string_view user_id);

}  // namespace quorvel::vault
