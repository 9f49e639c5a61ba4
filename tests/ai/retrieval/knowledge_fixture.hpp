/*
 * Builds, in memory, the JSON payload that the schema index build takes: column() and
 * foreign_key() produce the small objects, and knowledge_payload() arranges them into seven tables
 * under the connection id it is given. Expected graphs and counts in tests follow from these
 * tables, so changing a column name or a key here can change those results.
 */
#pragma once
// A shop schema for the views of an index's knowledge (graph, semantic
// model, table packets): declared and inferred relations, a bridge table,
// the same table name in two schemas, a view, and a table of 31 columns;
// built through the real binary, then given enrichment and a profile the way
// the index writers save them.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "schema_index/index_records.hpp"

namespace quorvel::testing {

// Nullability is tied to the key: a primary key column is not nullable, and any other column is.
inline core::Json column(std::string_view name, std::string_view type, bool primary_key = false) {
  return core::Json{{"name", name}, {"dataType", type}, {"isNullable", !primary_key}, {"isPrimaryKey", primary_key},
                    {"isAutoIncrement", false}};
}

inline core::Json foreign_key(std::string_view name, std::string_view column_name, std::string_view schema,
                              std::string_view table) {
  // The key spans one column and points at id, so the referenced table needs a column of that
  // name.
  return core::Json{{"name", name},     {"columns", {column_name}}, {"referencedSchema", schema},
                    {"referencedTable", table}, {"referencedColumns", {"id"}}};
}

// Three relations are declared: orders to customers, and order_items to orders and to products.
// sales.orders and order_summary also have a customer_id but no foreign key, so their links have
// to be inferred. wide_metrics has no such column and stays unrelated.
inline core::Json knowledge_payload(std::string_view connection_id) {
  using core::Json;
  Json wide = Json::array({column("id", "int8", true)});
  // Adding 100 and dropping the first digit pads to two places: 1 gives 101 and metric_01, 30
  // gives 130 and metric_30. With id that makes 31 columns.
  for (int i = 1; i <= 30; ++i) wide.push_back(column("metric_" + std::to_string(100 + i).substr(1), "float8"));
  return Json{
      {"connectionId", connection_id},
      {"dbType", "postgresql"},
      {"database", "shop_db"},
      {"tables",
       Json::array(
           {Json{{"schema", "public"}, {"name", "customers"}, {"tableType", "BASE TABLE"},
                 {"columns", {column("id", "int4", true), column("name", "text"),
                              column("signed_up", "datetimeoffset")}}},
            Json{{"schema", "public"}, {"name", "orders"}, {"tableType", "BASE TABLE"},
                 {"columns", {column("id", "int4", true), column("customer_id", "int4"),
                              column("total", "numeric(12,2)"), column("created_at", "TIMESTAMP WITH TIME ZONE"),
                              column("lead_time", "INTERVAL"), column("due", "date")}},
                 {"foreignKeys", {foreign_key("orders_customer", "customer_id", "public", "customers")}}},
            Json{{"schema", "public"}, {"name", "order_items"}, {"tableType", "BASE TABLE"},
                 {"columns", {column("order_id", "int4"), column("product_id", "int4"), column("quantity", "int4"),
                              column("amount", "numeric")}},
                 {"foreignKeys", {foreign_key("items_order", "order_id", "public", "orders"),
                                  foreign_key("items_product", "product_id", "public", "products")}}},
            Json{{"schema", "public"}, {"name", "products"}, {"tableType", "BASE TABLE"},
                 {"columns", {column("id", "int4", true), column("name", "text"), column("price", "numeric")}}},
            Json{{"schema", "sales"}, {"name", "orders"}, {"tableType", "BASE TABLE"},
                 {"columns", {column("id", "int4", true), column("region", "text"), column("customer_id", "int4")}}},
            Json{{"schema", "public"}, {"name", "order_summary"}, {"tableType", "VIEW"},
                 {"columns", {column("customer_id", "int4"), column("total", "numeric")}}},
            Json{{"schema", "public"}, {"name", "wide_metrics"}, {"tableType", "BASE TABLE"}, {"columns", wide}}})}};
}

}  // namespace quorvel::testing
