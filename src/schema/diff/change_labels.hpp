#pragma once
// The one-line texts a reviewer reads for each schema operation: a column's
// summary and change, a foreign key and an index. Pure functions.

#include <string>

#include "db/model/catalog.hpp"

namespace quorvel::schema {

// "{type}[ NOT NULL][ PK][ DEFAULT {default}]", the default as stored.
std::string describe_column(const db::ColumnInfo& column);

// "~ Column {live name}", followed by " (…)" listing, in this order, a type
// change ("type a → b"), "nullable" or "NOT NULL", "primary key" or "not PK",
// and "default changed", each only when it applies. An auto-increment
// change alone gives no list.
std::string describe_column_change(const db::ColumnInfo& stored, const db::ColumnInfo& live);

// "{name} ({columns} → {target}({referenced}))", or without a name
// "{columns} → {target}({referenced})"; "?" for an empty column list.
std::string describe_foreign_key(const db::ForeignKeyInfo& key);

// "{name}[ UNIQUE][ ({columns})]".
std::string describe_index(const db::IndexInfo& index);

}  // namespace quorvel::schema
