#include "db/provider/read_only_guard.hpp"

#include "app/app_error.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::db {

// Until the word scan lands every non-blank text is refused, so a read-only
// connection never runs a write meanwhile.
void check_read_only_sql(std::string_view sql) {
  if (core::trim_unicode_white_space(sql).empty()) return;
  throw app::AppError::read_only("statements");
}

}  // namespace quorvel::db
