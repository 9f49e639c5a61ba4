#pragma once
// The failure of a data export that met a value it cannot read as text: an
// export stops rather than write a NULL, or anything else, in its place.

#include <cstdint>
#include <string_view>

#include "core/app_error.hpp"

namespace quorvel::db {

// AppError Query: Cannot export column "<column>" of row <row>: <reason>.
// `row` counts the result's rows from 1.
core::AppError export_refusal(std::string_view column, std::uint64_t row, std::string_view reason);

}  // namespace quorvel::db
