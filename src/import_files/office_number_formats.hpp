#pragma once
// Which Excel number formats show a number as a date or a time: the
// built-in ids and the custom format codes of xlsx and xlsb styles.

#include <cstdint>
#include <string_view>

namespace quorvel::import_files {

// Ids 14-22 and 45-47, the built-in date and time formats.
bool is_builtin_date_format(std::uint32_t format_id);

// True when `code` holds a date or time letter (d, m, y, h, s) outside
// quoted text, escapes and [bracketed] colours and conditions.
bool is_date_format_code(std::string_view code);

}  // namespace quorvel::import_files
