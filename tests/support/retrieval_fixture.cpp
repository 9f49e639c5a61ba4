/*
 * Builds in memory the index and rules that retrieval tests search, and can write both to disk.
 * Table entries are assembled with short builders, filed under "schema.name", and only then given
 * their documents and a relation graph, which schema_index functions compute from the entries. One
 * rules text feeds both the documents and the rules store, so the two agree; the store's
 * suggestions do not go into the documents. Names, counts and times are fixed, so a test can rely
 * on exact values.
 */
#include "support/retrieval_fixture.hpp"

#include <fstream>

#include "schema_index/index_paths.hpp"
#include "schema_index/index_store.hpp"
#include "schema_index/relation_graph.hpp"
#include "schema_index/table_document.hpp"

namespace quorvel::testing {
namespace {

using schema_index::ColumnEnrichment;
using schema_index::ColumnProfile;
using schema_index::TableEnrichment;
using schema_index::TableIndexEntry;
using schema_index::TableProfile;
using schema_index::ValueDomain;

// Leaves nullability at ColumnInfo's own default. Keys of the default integer type need only a
// name.
db::ColumnInfo pk(std::string name, std::string type = "integer") {
  return db::ColumnInfo{.name = std::move(name), .data_type = std::move(type), .is_primary_key = true};
}

// Columns made here are nullable; a required one needs its own ColumnInfo.
db::ColumnInfo col(std::string name, std::string type) {
  return db::ColumnInfo{.name = std::move(name), .data_type = std::move(type), .is_nullable = true};
}

// Designated initializers run in order, so the name is built from `column` before the next member
// moves it away: "pedido_id" gives "fk_pedido_id". The referenced column is fixed to "id", so a
// table keyed otherwise, such as crm.accounts, can't be a target of this helper.
db::ForeignKeyInfo fk(std::string column, std::string schema, std::string table) {
  return db::ForeignKeyInfo{.name = "fk_" + column, .columns = {std::move(column)}, .referenced_schema = std::move(schema),
                            .referenced_table = std::move(table), .referenced_columns = {"id"}};
}

// Foreign keys, enrichment and profile stay at their defaults for the caller to fill in; the
// document is set at the end of retrieval_fixture_index.
TableIndexEntry table(std::string schema, std::string name, std::vector<db::ColumnInfo> columns,
                      std::string type = "BASE TABLE") {
  TableIndexEntry entry;
  entry.schema = std::move(schema);
  entry.name = std::move(name);
  entry.table_type = std::move(type);
  entry.columns = std::move(columns);
  return entry;
}

// Two sections name tables in the same "schema.name" form as the index keys, and the preferences
// section names none. An edit here feeds into both the table documents and the saved rules file.
constexpr std::string_view kRulesText =
    "## Preferencias\n"
    "Responde siempre en español y muestra los importes con dos decimales.\n"
    "\n"
    "## Ventas netas\n"
    "Las ventas netas salen de ventas.pedidos sin los pedidos anulados; el importe facturado está en "
    "ventas.facturas.\n"
    "\n"
    "## Support load\n"
    "Open tickets are counted in crm.support_tickets per account; closed ones never count.\n";

}  // namespace

// The order matters: entries are filled, copied into the index, given documents and then linked by
// the graph. A change to a local entry has to come before the copy, or the index won't have it.
schema_index::SchemaRagIndex retrieval_fixture_index() {
  schema_index::SchemaRagIndex index;
  index.connection_id = std::string(kRetrievalFixtureConnection);
  index.db_type = "postgresql";
  index.database = "tienda_db";
  index.indexed_at = "2026-12-01T10:00:00+00:00";

  TableIndexEntry clientes = table("ventas", "clientes",
                                   {pk("id"), col("nombre", "character varying(120)"), col("ciudad", "varchar(60)"),
                                    col("email", "varchar(200)"), col("fecha_alta", "date")});
  // The enrichment must hold a value before `->` reaches into it, and assigning it again later
  // would drop the columns added below.
  clientes.enrichment = TableEnrichment{.description = "Clientes de la tienda", .aliases = {"compradores"},
                                        .entity_kind = "party", .concepts = {"cliente"}};
  clientes.enrichment->columns["ciudad"] = ColumnEnrichment{.description = "Ciudad", .role = "dimension",
                                                            .concepts = {"ciudad"}};
  // The email figures fit together: 60% of 400 rows are null, which leaves 160, so each filled-in
  // email is distinct.
  clientes.profile = TableProfile{.table = "ventas.clientes", .row_count = 400, .columns = {
      ColumnProfile{.column = "ciudad", .null_rate = 0.02, .distinct_count = 3,
                    .domain = ValueDomain{.values = {"Madrid", "Sevilla", "Valencia"}, .counts = {200, 150, 50}}},
      ColumnProfile{.column = "email", .null_rate = 0.6, .distinct_count = 160},
      ColumnProfile{.column = "nombre", .distinct_count = 390}}};

  TableIndexEntry pedidos = table("ventas", "pedidos",
                                  {pk("id"), col("cliente_id", "integer"), col("fecha", "timestamp without time zone"),
                                   col("total", "numeric(12,2)"), col("estado", "varchar(20)")});
  pedidos.enrichment = TableEnrichment{.description = "Pedidos de venta", .entity_kind = "transaction",
                                       .concepts = {"ventas"}};
  pedidos.enrichment->columns["total"] = ColumnEnrichment{.description = "Importe total", .role = "measure",
                                                          .concepts = {"importe"}};
  pedidos.enrichment->columns["cliente_id"] = ColumnEnrichment{.description = "Cliente", .role = "customer"};
  pedidos.enrichment->columns["estado"] = ColumnEnrichment{.description = "Estado del pedido", .role = "status"};
  // No foreign key is declared for this table; this relation is the entry's only explicit link
  // from cliente_id to ventas.clientes.
  pedidos.enrichment->relations = {
      {.from_column = "cliente_id", .to_table = "ventas.clientes", .to_column = "id", .meaning = "PLACED_BY"}};
  // The status counts 700, 295 and 5 add up to the 1000 rows, which makes "anulado" a rare value
  // at 0.5%. The 380 distinct customers stay below the 400 rows of ventas.clientes, as references
  // to that table must.
  pedidos.profile = TableProfile{.table = "ventas.pedidos", .row_count = 1000, .columns = {
      ColumnProfile{.column = "estado", .distinct_count = 3,
                    .domain = ValueDomain{.values = {"pagado", "pendiente", "anulado"}, .counts = {700, 295, 5}}},
      ColumnProfile{.column = "total", .min = "1.5", .max = "9800", .avg = 120.25},
      ColumnProfile{.column = "cliente_id", .distinct_count = 380}}};

  TableIndexEntry lineas = table("ventas", "pedido_lineas",
                                 {pk("id"), col("pedido_id", "integer"), col("producto_id", "integer"),
                                  col("cantidad", "integer"), col("precio", "numeric(10,2)")});
  // Two declared keys to different tables make this entry the bridge between orders and products.
  lineas.foreign_keys = {fk("pedido_id", "ventas", "pedidos"), fk("producto_id", "ventas", "productos")};

  // categoria_id has neither a declared key nor an enrichment relation, so only its name and type
  // hint at ventas.categorias.
  TableIndexEntry productos = table("ventas", "productos",
                                    {pk("id"), col("nombre", "varchar(120)"), col("categoria_id", "integer"),
                                     col("foto", "bytea")});
  productos.enrichment = TableEnrichment{.description = "Catálogo de productos", .entity_kind = "product",
                                         .concepts = {"producto"}};

  TableIndexEntry categorias = table("ventas", "categorias", {pk("id"), col("nombre", "varchar(80)")});

  TableIndexEntry facturas = table("ventas", "facturas",
                                   {pk("id"), col("pedido_id", "integer"), col("importe", "numeric(12,2)"),
                                    col("fechaEmision", "date")});
  facturas.foreign_keys = {fk("pedido_id", "ventas", "pedidos")};
  // 900 distinct orders in 900 rows mean that no order is invoiced twice, and that 100 of the 1000
  // orders have no invoice.
  facturas.profile = TableProfile{.table = "ventas.facturas", .row_count = 900, .columns = {
      ColumnProfile{.column = "pedido_id", .distinct_count = 900},
      ColumnProfile{.column = "importe", .min = "0", .max = "10000", .avg = 300}}};

  // Built without pk, so the view has no primary key.
  TableIndexEntry resumen = table("ventas", "resumen_ventas",
                                  {col("mes", "date"), col("total", "numeric")}, "VIEW");

  TableIndexEntry customer = table("crm", "customer",
                                   {pk("id"), col("fullName", "varchar(200)"), col("countryCode", "char(2)")});
  customer.enrichment = TableEnrichment{.description = "", .entity_kind = "party", .concepts = {"customer"}};

  // The key is accountId rather than id, and nothing in the entry states that customerId refers to
  // crm.customer.
  TableIndexEntry accounts = table("crm", "accounts",
                                   {pk("accountId"), col("customerId", "integer"), col("balance", "numeric(14,2)"),
                                    col("userPassword", "varchar(100)")});

  // account_id has no declared key, and its snake_case spelling differs from the accountId it
  // would match in crm.accounts.
  TableIndexEntry tickets = table("crm", "support_tickets",
                                  {pk("ticket_id"), col("account_id", "integer"), col("subject", "text"),
                                   col("status", "varchar(20)")});

  // The rules text doesn't mention this table; only the suggestion "s2" does.
  TableIndexEntry campaigns = table("crm", "campaigns",
                                    {pk("id"), col("name", "varchar(100)"), col("budget", "numeric(10,2)")});

  // An entry with an empty column list, which readers of the index have to cope with.
  TableIndexEntry refresh = table("crm", "refresh_stats", {}, "FUNCTION");

  for (TableIndexEntry* entry : {&clientes, &pedidos, &lineas, &productos, &categorias, &facturas, &resumen,
                                 &customer, &accounts, &tickets, &campaigns, &refresh}) {
    // The key has to match the form used in the rules lookup below. A second entry with the same
    // schema and name would replace the first.
    index.tables[entry->schema + "." + entry->name] = *entry;
  }
  const schema_index::RulesMap rules = schema_index::rules_by_table(kRulesText);
  for (auto& [key, entry] : index.tables) {
    const auto found = rules.find(key);
    // A table that no rule names gets a null pointer rather than an empty rule set.
    entry.document = schema_index::build_entry_document(entry, found == rules.end() ? nullptr : &found->second);
  }
  // Runs on the complete map, so both ends of a relation are present whatever the order of the
  // entries.
  index.graph = schema_index::infer_relations(index.tables);
  return index;
}

schema_index::BusinessRulesStore retrieval_fixture_rules() {
  schema_index::BusinessRulesStore store;
  store.text = std::string(kRulesText);
  // The first body contains a line break and the second doesn't, so both shapes pass through the
  // saved file.
  store.suggestions = {
      schema_index::MemorySuggestion{.id = "s1", .title = "Pedidos anulados",
                                     .body = "Los pedidos anulados\nno cuentan como ventas.",
                                     .tables = {"ventas.pedidos"}, .source = "agent",
                                     .created_at = "2026-12-01T10:00:00Z"},
      schema_index::MemorySuggestion{.id = "s2", .title = "Campaign spend",
                                     .body = "Budget is monthly.", .tables = {"crm.campaigns"}, .source = "agent",
                                     .created_at = "2026-12-01T10:00:00Z"}};
  return store;
}

// Only the connection id is taken from `index` for the rules file; its content is the fixture's
// own rules whichever index is passed.
void write_retrieval_fixture(schema_index::SchemaIndexState& state, const std::filesystem::path& profile_dir,
                             const schema_index::SchemaRagIndex& index) {
  schema_index::save_schema_index(state, profile_dir, index);
  // The temporary stream closes at the end of this statement, so the file is complete on return.
  // An ofstream creates no folders, so the target folder must exist by now.
  std::ofstream(schema_index::business_rules_path(profile_dir, index.connection_id))
      << schema_index::business_rules_file_text(retrieval_fixture_rules());
}

}  // namespace quorvel::testing
