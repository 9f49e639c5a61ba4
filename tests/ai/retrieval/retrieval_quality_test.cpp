// Retrieval quality on a synthetic schema of sixty tables (Spanish and
// English, plural and singular, camelCase and snake_case): every question
// names its tables only in forms the matching rules accept (inflections,
// accents, split identifiers, aliases, profiled values, rule lines), and
// every gold table must be selected.

#include <gtest/gtest.h>

#include "ai/retrieval/planner.hpp"
#include "schema_index/business_rules.hpp"
#include "schema_index/index_paths.hpp"
#include "schema_index/relation_graph.hpp"
#include "schema_index/table_document.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::ai::retrieval {
namespace retrieval_quality_test {

using schema_index::TableIndexEntry;

// Ties the words "descuentos promocionales" to app.coupons, whose name and columns contain neither
// of them.
constexpr std::string_view kRules =
    "## Descuentos\nLos descuentos promocionales se guardan en app.coupons.\n";

// Builds the index in a fixed order: entries first, then the alias and the profile, then the
// documents made from them, and the graph last. An alias, profile or column added after the
// document loop would be missing from the document text.
schema_index::SchemaRagIndex quality_index() {
  schema_index::SchemaRagIndex index{.connection_id = "quality", .db_type = "postgresql", .database = "q",
                                     .indexed_at = "2026-12-01T00:00:00+00:00"};
  // Each pair holds a qualified table name and its linking columns. These become plain integer
  // columns with no declared foreign key, so relations have to be inferred, for example from
  // factura_id in erp.pagos to erp.facturas.
  const std::vector<std::pair<std::string, std::vector<std::string>>> tables = {
      {"erp.facturas", {"cliente_id"}},       {"erp.factura_lineas", {"factura_id", "producto_id"}},
      {"erp.clientes", {"ciudad_id"}},        {"erp.proveedores", {"pais_id"}},
      {"erp.productos", {"categoria_id"}},    {"erp.categorias", {}},
      {"erp.almacenes", {"sucursal_id"}},     {"erp.inventario", {"producto_id", "almacen_id"}},
      {"erp.pedidos", {"cliente_id"}},        {"erp.pedido_lineas", {"pedido_id", "producto_id"}},
      {"erp.pagos", {"factura_id"}},          {"erp.empleados", {"departamento_id"}},
      {"erp.departamentos", {}},              {"erp.nominas", {"empleado_id"}},
      {"erp.ciudades", {"pais_id"}},          {"erp.paises", {}},
      {"erp.monedas", {}},                    {"erp.impuestos", {}},
      {"erp.envios", {"pedido_id", "transportista_id"}}, {"erp.transportistas", {}},
      {"erp.devoluciones", {"pedido_id"}},    {"erp.cotizaciones", {"cliente_id"}},
      {"erp.contratos", {"proveedor_id"}},    {"erp.sucursales", {"ciudad_id"}},
      {"erp.cajas", {"sucursal_id"}},         {"erp.movimientos_caja", {"caja_id"}},
      {"erp.cuentas_contables", {}},          {"erp.asientos", {"cuenta_contable_id"}},
      {"erp.presupuestos", {"departamento_id"}}, {"erp.proyectos", {"departamento_id"}},
      {"app.users", {"company_id"}},          {"app.userSessions", {"userId"}},
      {"app.orders", {"user_id"}},            {"app.order_items", {"order_id", "product_id"}},
      {"app.products", {"category_id"}},      {"app.product_reviews", {"product_id", "user_id"}},
      {"app.categories", {}},                 {"app.shopping_carts", {"user_id"}},
      {"app.cart_items", {"product_id"}},     {"app.wishlists", {"user_id"}},
      {"app.coupons", {}},                    {"app.shipments", {"order_id"}},
      {"app.addresses", {"user_id"}},         {"app.payments", {"order_id"}},
      {"app.refunds", {"payment_id"}},        {"app.notifications", {"user_id"}},
      {"app.audit_logs", {"user_id"}},        {"app.feature_flags", {}},
      {"app.subscriptions", {"user_id", "plan_id"}}, {"app.plans", {}},
      {"app.invoices", {"company_id"}},       {"app.invoice_lines", {"invoice_id"}},
      {"app.companies", {}},                  {"app.teams", {"company_id"}},
      {"app.team_members", {"team_id", "user_id"}}, {"app.tickets", {"user_id"}},
      {"app.ticket_comments", {"ticket_id"}}, {"app.tags", {}},
      {"app.articles", {"user_id"}},          {"app.media_files", {"article_id"}}};
  for (const auto& [key, links] : tables) {
    // Keys must have the form schema.table, because the result of the split is dereferenced
    // directly.
    const auto split = schema_index::split_qualified_name(key);
    TableIndexEntry entry{.table_type = "BASE TABLE", .schema = std::string(split->first),
                          .name = std::string(split->second)};
    // Every table gets the same three columns, so they cannot tell one table from another; the
    // name, links, alias, profile and rules have to do that.
    entry.columns = {{.name = "id", .data_type = "integer", .is_primary_key = true},
                     {.name = "nombre_o_name", .data_type = "varchar(100)"},
                     {.name = "created_at", .data_type = "timestamp"}};
    for (const std::string& link : links) entry.columns.push_back({.name = link, .data_type = "integer"});
    index.tables[key] = entry;
  }
  // "staff" occurs in no table name, so the alias is what connects "list the staff" with this
  // table. The key must already exist, since indexing with an unknown one would add an entry
  // without name or columns.
  index.tables["erp.empleados"].enrichment = schema_index::TableEnrichment{.aliases = {"staff"}};
  // The word "premium" appears only among these values. Three distinct values in 100 rows make the
  // column a small set of categories rather than an identifier.
  index.tables["app.plans"].profile = schema_index::TableProfile{
      .row_count = 100,
      .columns = {{.column = "nombre_o_name", .distinct_count = 3,
                   .domain = schema_index::ValueDomain{.values = {"premium", "basic", "team"}}}}};
  const schema_index::RulesMap rules = schema_index::rules_by_table(kRules);
  for (auto& [key, entry] : index.tables) {
    const auto found = rules.find(key);
    // Passes a pointer into the rules map, or null for a table that no rule names, so the map has
    // to stay alive during this loop.
    entry.document = schema_index::build_entry_document(entry, found == rules.end() ? nullptr : &found->second);
  }
  // Runs once all tables are present, as a link can point to a table listed later: erp.facturas
  // comes before erp.clientes.
  index.graph = schema_index::infer_relations(index.tables);
  return index;
}

// Saves the rules in the profile folder but hands the index to the planner directly. No table has
// a vector and no model is loaded, so selection rests on words and relations. The id "quality"
// must be the same in the rules path, the index and the request, or the planner would look for the
// rules of another connection.
TEST(RetrievalQuality, EveryGoldTableIsSelected) {
  testing::TempDir profile;
  schema_index::BusinessRulesStore store;
  store.text = std::string(kRules);
  testing::write_file_text(schema_index::business_rules_path(profile.path(), "quality"),
                           schema_index::business_rules_file_text(store));
  const schema_index::SchemaRagIndex index = quality_index();
  schema_index::SchemaIndexState state;
  // Each question is paired with the tables it must bring in. "factura" has to reach the plural
  // facturas, "países" the unaccented paises, and "user sessions" the camelCase userSessions.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"¿Cuántas factura se emitieron este mes?", {"erp.facturas"}},
      {"listar los proveedores", {"erp.proveedores"}},
      {"top product reviews this week", {"app.product_reviews"}},
      {"empleados por departamento", {"erp.empleados", "erp.departamentos"}},
      {"user sessions of yesterday", {"app.userSessions"}},
      {"list the staff", {"erp.empleados"}},
      {"subscriptions on premium", {"app.subscriptions", "app.plans"}},
      {"descuentos promocionales del mes", {"app.coupons"}},
      {"países y monedas", {"erp.paises", "erp.monedas"}},
      {"invoice lines of each invoice", {"app.invoice_lines", "app.invoices"}},
      {"devoluciones de los pedidos", {"erp.devoluciones", "erp.pedidos"}},
      {"movimientos de caja por sucursal", {"erp.movimientos_caja", "erp.cajas", "erp.sucursales"}},
      {"shopping cart of each user", {"app.shopping_carts", "app.users"}},
      {"ciudad de cada cliente", {"erp.ciudades", "erp.clientes"}},
  };
  for (const auto& [question, gold] : cases) {
    SCOPED_TRACE(question);
    const RetrievalPlan plan =
        plan_retrieval(state, profile.path(), index, RetrieveContextRequest{.connection_id = "quality",
                                                                            .query = question},
                       RetrievalOptions{});
    for (const std::string& table : gold) {
      // Membership is all that counts: extra tables and their order do not fail the test. EXPECT
      // rather than ASSERT lets one run report every missing table, along with the strategy that
      // missed it.
      EXPECT_NE(std::find(plan.tables.begin(), plan.tables.end(), table), plan.tables.end())
          << table << " missing; strategy " << plan.strategy;
    }
  }
}

}  // namespace retrieval_quality_test
}  // namespace quorvel::ai::retrieval
