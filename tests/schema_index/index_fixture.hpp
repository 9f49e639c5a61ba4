#pragma once
// One schema as the front end sends it to the index build: tables with
// primary, composite and cross-schema foreign keys, a view, a routine and a
// view without columns (left out of the index); and the compact index.json
// the first build of it writes, with its time stamp as "{indexedAt}".

#include <string_view>

namespace quorvel::testing {

inline constexpr std::string_view kIndexFixturePayload = R"json({
  "connectionId": "shop",
  "dbType": "postgresql",
  "database": "shop_db",
  "tables": [
    {"schema": "public", "name": "customers", "tableType": "BASE TABLE",
     "columns": [
       {"name": "id", "dataType": "int4", "isNullable": false, "isPrimaryKey": true, "isAutoIncrement": true,
        "defaultValue": "nextval('customers_id_seq')"},
       {"name": "name", "dataType": "varchar(40)", "isNullable": false, "isPrimaryKey": false, "isAutoIncrement": false}],
     "indexes": [{"name": "customers_pkey", "columns": ["id"], "isUnique": true, "isConstraint": true,
                  "columnLengths": [null]}]},
    {"schema": "public", "name": "orders", "tableType": "BASE TABLE",
     "columns": [
       {"name": "id", "dataType": "int4", "isNullable": false, "isPrimaryKey": true, "isAutoIncrement": true},
       {"name": "customer_id", "dataType": "int4", "isNullable": false, "isPrimaryKey": false, "isAutoIncrement": false},
       {"name": "total", "dataType": "numeric(12,2)", "isNullable": true, "isPrimaryKey": false, "isAutoIncrement": false}],
     "foreignKeys": [{"name": "orders_customer", "columns": ["customer_id"], "referencedSchema": "public",
                      "referencedTable": "customers", "referencedColumns": ["id"], "onDelete": "CASCADE"}]},
    {"schema": "sales", "name": "order_lines", "tableType": "BASE TABLE",
     "columns": [
       {"name": "order_id", "dataType": "int4", "isNullable": false, "isPrimaryKey": true, "isAutoIncrement": false},
       {"name": "line_no", "dataType": "int2", "isNullable": false, "isPrimaryKey": true, "isAutoIncrement": false}],
     "foreignKeys": [{"name": "lines_order", "columns": ["order_id"], "referencedSchema": "public",
                      "referencedTable": "orders", "referencedColumns": ["id"]}]},
    {"schema": "sales", "name": "shipments", "tableType": "BASE TABLE",
     "columns": [
       {"name": "id", "dataType": "int8", "isNullable": false, "isPrimaryKey": true, "isAutoIncrement": false},
       {"name": "line_no", "dataType": "int2", "isNullable": false, "isPrimaryKey": false, "isAutoIncrement": false},
       {"name": "order_id", "dataType": "int4", "isNullable": false, "isPrimaryKey": false, "isAutoIncrement": false}],
     "foreignKeys": [{"name": "shipments_line", "columns": ["order_id", "line_no"], "referencedSchema": "sales",
                      "referencedTable": "order_lines", "referencedColumns": ["order_id", "line_no"]}]},
    {"schema": "public", "name": "order_totals", "tableType": "VIEW",
     "columns": [
       {"name": "customer_id", "dataType": "int4", "isNullable": true, "isPrimaryKey": false, "isAutoIncrement": false},
       {"name": "total", "dataType": "numeric", "isNullable": true, "isPrimaryKey": false, "isAutoIncrement": false}],
     "definition": " SELECT customer_id, sum(total) AS total FROM orders GROUP BY customer_id "},
    {"schema": "public", "name": "refresh_totals", "tableType": "FUNCTION", "columns": [],
     "definition": "BEGIN END"},
    {"schema": "public", "name": "broken_view", "tableType": "VIEW", "columns": []}
  ]
})json";

// Reviewed by hand: member order, omitted knowledge, "f16"-free entries
// (nothing is embedded yet), documents with Definition sections, the routine
// settled with 3 enrichment attempts by the status the build returns, and
// the graph with the inferred view link.
inline constexpr std::string_view kIndexFixtureGolden =
    R"golden({"version":7,"connectionId":"shop","dbType":"postgresql","database":"shop_db","indexedAt":"{indexedAt}",)golden"
    R"golden("tables":{"public.customers":{"document":"Object: Table\nName:\ncustomers\nKeywords:\ncustomers\nColumns:\nid PK",)golden"
    R"golden("columns":[{"name":"id","dataType":"int4","isNullable":false,"isPrimaryKey":true,"isAutoIncrement":true,)golden"
    R"golden("defaultValue":"nextval('customers_id_seq')"},{"name":"name","dataType":"varchar(40)","isNullable":false,)golden"
    R"golden("isPrimaryKey":false,"isAutoIncrement":false,"defaultValue":null}],"foreignKeys":[],"indexes":[{"name":"customers_pkey",)golden"
    R"golden("columns":["id"],"isUnique":true,"isConstraint":true,"columnLengths":[null]}],"tableType":"BASE TABLE",)golden"
    R"golden("contentHash":"734447d11a3e4a3d4080c45d8b65d93c934bd289520580ecd35161f22876d3cd","schema":"public","name":"customers"},)golden"
    R"golden("public.order_totals":{"document":"Object: View\nName:\norder_totals\nDefinition:\nSELECT customer_id,)golden"
    R"golden( sum(total) AS total FROM orders GROUP BY customer_id\nKeywords:\norder\ntotals\nColumns:\ncustomer_id\ntotal",)golden"
    R"golden("columns":[{"name":"customer_id","dataType":"int4","isNullable":true,"isPrimaryKey":false,"isAutoIncrement":false,)golden"
    R"golden("defaultValue":null},{"name":"total","dataType":"numeric","isNullable":true,"isPrimaryKey":false,"isAutoIncrement":false,)golden"
    R"golden("defaultValue":null}],"foreignKeys":[],"indexes":[],"tableType":"VIEW","contentHash":"152bd9c8bef6135cc4a254126e2f107e54bd017047af387ece1ff17bed212512",)golden"
    R"golden("schema":"public","name":"order_totals"},"public.orders":{"document":"Object: Table\nName:\norders\nKeywords:\norders\nColumns:\nid PK\ncustomer_id\nRelationships:\ncustomers\ncustomer_id -> customers",)golden"
    R"golden("columns":[{"name":"id","dataType":"int4","isNullable":false,"isPrimaryKey":true,"isAutoIncrement":true,)golden"
    R"golden("defaultValue":null},{"name":"customer_id","dataType":"int4","isNullable":false,"isPrimaryKey":false,)golden"
    R"golden("isAutoIncrement":false,"defaultValue":null},{"name":"total","dataType":"numeric(12,2)","isNullable":true,)golden"
    R"golden("isPrimaryKey":false,"isAutoIncrement":false,"defaultValue":null}],"foreignKeys":[{"name":"orders_customer",)golden"
    R"golden("columns":["customer_id"],"referencedSchema":"public","referencedTable":"customers","referencedColumns":["id"],)golden"
    R"golden("onDelete":"CASCADE","onUpdate":null}],"indexes":[],"tableType":"BASE TABLE","contentHash":"b73029a635c37ac8c1bf0a8e3f6bc9eeb42945b8b263dd8b9b8c91e0b6656228",)golden"
    R"golden("schema":"public","name":"orders"},"public.refresh_totals":{"document":"Object: Routine\nName:\nrefresh_totals\nDefinition:\nBEGIN END\nKeywords:\nrefresh\ntotals",)golden"
    R"golden("columns":[],"foreignKeys":[],"indexes":[],"tableType":"FUNCTION","contentHash":"4c531956585f621043a1dfea0843749e59b6f1dc7050a78c9c2776a25183494c",)golden"
    R"golden("schema":"public","name":"refresh_totals","enrichmentAttempts":3},"sales.order_lines":{"document":"Object: Table\nName:\norder_lines\nKeywords:\norder\nlines\nColumns:\norder_id PK\nline_no PK\nRelationships:\norders\norder_id -> orders",)golden"
    R"golden("columns":[{"name":"order_id","dataType":"int4","isNullable":false,"isPrimaryKey":true,"isAutoIncrement":false,)golden"
    R"golden("defaultValue":null},{"name":"line_no","dataType":"int2","isNullable":false,"isPrimaryKey":true,"isAutoIncrement":false,)golden"
    R"golden("defaultValue":null}],"foreignKeys":[{"name":"lines_order","columns":["order_id"],"referencedSchema":"public",)golden"
    R"golden("referencedTable":"orders","referencedColumns":["id"],"onDelete":null,"onUpdate":null}],"indexes":[],)golden"
    R"golden("tableType":"BASE TABLE","contentHash":"d92583f40289bd942ffb0343f7a7ad70b868849af5b6fcbdeef2bc97ed904053",)golden"
    R"golden("schema":"sales","name":"order_lines"},"sales.shipments":{"document":"Object: Table\nName:\nshipments\nKeywords:\nshipments\nColumns:\nid PK\nline_no\norder_id\nRelationships:\norder_lines\norder_id,)golden"
    R"golden(line_no -> order_lines","columns":[{"name":"id","dataType":"int8","isNullable":false,"isPrimaryKey":true,)golden"
    R"golden("isAutoIncrement":false,"defaultValue":null},{"name":"line_no","dataType":"int2","isNullable":false,"isPrimaryKey":false,)golden"
    R"golden("isAutoIncrement":false,"defaultValue":null},{"name":"order_id","dataType":"int4","isNullable":false,)golden"
    R"golden("isPrimaryKey":false,"isAutoIncrement":false,"defaultValue":null}],"foreignKeys":[{"name":"shipments_line",)golden"
    R"golden("columns":["order_id","line_no"],"referencedSchema":"sales","referencedTable":"order_lines","referencedColumns":["order_id",)golden"
    R"golden("line_no"],"onDelete":null,"onUpdate":null}],"indexes":[],"tableType":"BASE TABLE","contentHash":"3d679ffcd5a85b8a339dcd7a89e60b00a76288b79eabdbed0861fe23def8deff",)golden"
    R"golden("schema":"sales","name":"shipments"}},"graph":{"public.customers":{"type":"entity","parents":[],"children":[{"table":"public.order_totals",)golden"
    R"golden("from":"customer_id","to":"id"},{"table":"public.orders","from":"customer_id","to":"id"}]},"public.order_totals":{"type":"table",)golden"
    R"golden("parents":[{"table":"public.customers","from":"customer_id","to":"id"}],"children":[]},"public.orders":{"type":"table",)golden"
    R"golden("parents":[{"table":"public.customers","from":"customer_id","to":"id"}],"children":[{"table":"sales.order_lines",)golden"
    R"golden("from":"order_id","to":"id"}]},"public.refresh_totals":{"type":"table","parents":[],"children":[]},"sales.order_lines":{"type":"table",)golden"
    R"golden("parents":[{"table":"public.orders","from":"order_id","to":"id"}],"children":[{"table":"sales.shipments",)golden"
    R"golden("from":"order_id,line_no","to":"order_id,line_no"}]},"sales.shipments":{"type":"table","parents":[{"table":"sales.order_lines",)golden"
    R"golden("from":"order_id,line_no","to":"order_id,line_no"}],"children":[]}},"embeddingReady":false})golden";

}  // namespace quorvel::testing
