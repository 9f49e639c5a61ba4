#pragma once
// The JSON form of a floating-point cell for the engines that show
// non-finite values as text (SQL Server, Oracle): JSON has no NaN.

#include <string>

namespace quorvel::db {

// The shortest exact number, or the strings "NaN", "inf", "-inf".
std::string float_cell_json(double value);

}  // namespace quorvel::db
