"""A generated two-language schema for the retrieval benchmarks, with the
questions asked of it and their gold tables.

Schema "erp" names its tables in Spanish snake_case (clientes, pedidos, ...),
schema "app" in English (customers, orders, ...) with camelCase satellites
and columns (orderHistory, customerId). Every entity has a main table in both
schemas and satellite tables (history, notes, ...) that point at it, so a
question about an entity meets several tables whose names hold its word.
Main tables refer to the entities they depend on (orders to customers and
employees, ...), declared in "erp" and left to name inference in "app".
Half of the main tables (every Spanish one but the first few entities, every
English one of the first few) carry enrichment with aliases, concepts and
column roles; a few carry a profile whose value domain a question names; the
business rules name the tables a question asks for only through a rule.

Questions name their tables only in forms the planner matches: plurals and
singulars, accents, split identifiers, aliases, profiled values and rule
lines. Gold tables are the tables an answer needs."""

# (Spanish plural, Spanish singular as a user writes it, English plural,
# English singular, Spanish alias, English alias)
ENTITIES = [
    ("clientes", "cliente", "customers", "customer", "compradores", "buyers"),
    ("pedidos", "pedido", "orders", "order", "encargos", "purchases"),
    ("productos", "producto", "products", "product", "artículos", "items"),
    ("facturas", "factura", "invoices", "invoice", "recibos", "bills"),
    ("proveedores", "proveedor", "suppliers", "supplier", "suministradores", "vendors"),
    ("empleados", "empleado", "employees", "employee", "trabajadores", "staff"),
    ("almacenes", "almacén", "warehouses", "warehouse", "depósitos", "depots"),
    ("pagos", "pago", "payments", "payment", "abonos", "remittances"),
    ("envios", "envío", "shipments", "shipment", "entregas", "deliveries"),
    ("categorias", "categoría", "categories", "category", "familias", "families"),
    ("campanas", "campaña", "campaigns", "campaign", "promociones", "promotions"),
    ("incidencias", "incidencia", "incidents", "incident", "reclamaciones", "complaints"),
    ("contratos", "contrato", "contracts", "contract", "acuerdos", "agreements"),
    ("sucursales", "sucursal", "branches", "branch", "oficinas", "offices"),
    ("vehiculos", "vehículo", "vehicles", "vehicle", "coches", "cars"),
    ("devoluciones", "devolución", "refunds", "refund", "reembolsos", "reimbursements"),
    ("cuentas", "cuenta", "accounts", "account", "saldos", "ledgers"),
    ("reservas", "reserva", "bookings", "booking", "citas", "appointments"),
    ("cursos", "curso", "courses", "course", "formaciones", "trainings"),
    ("alumnos", "alumno", "students", "student", "estudiantes", "learners"),
    ("proyectos", "proyecto", "projects", "project", "iniciativas", "initiatives"),
    ("tareas", "tarea", "tasks", "task", "actividades", "chores"),
    ("nominas", "nómina", "payrolls", "payroll", "salarios", "wages"),
    ("impuestos", "impuesto", "taxes", "tax", "tributos", "levies"),
    ("monedas", "moneda", "currencies", "currency", "divisas", "denominations"),
]

# Child entity -> the parent entities it refers to.
RELATIONS = {
    "pedidos": ["clientes", "empleados"], "facturas": ["pedidos", "monedas"], "pagos": ["facturas"],
    "envios": ["pedidos", "almacenes"], "productos": ["categorias", "proveedores"],
    "devoluciones": ["pedidos", "productos"], "cuentas": ["clientes"], "reservas": ["clientes", "sucursales"],
    "alumnos": ["cursos"], "tareas": ["proyectos", "empleados"], "nominas": ["empleados"],
    "contratos": ["proveedores"], "incidencias": ["clientes"], "vehiculos": ["sucursales"],
    "empleados": ["sucursales"], "almacenes": ["sucursales"], "campanas": ["clientes"], "impuestos": ["monedas"],
}

SATELLITES_ES = ["historial", "notas", "adjuntos", "estados", "auditoria", "etiquetas", "comentarios", "versiones",
                 "permisos", "alertas", "enlaces", "borradores", "metricas", "exportaciones", "plantillas", "revisiones",
                 "suscripciones", "cambios", "registros"]
SATELLITES_EN = ["History", "Notes", "Attachments", "Statuses", "Audit", "Tags", "Comments", "Versions", "Permissions",
                 "Alerts", "Links", "Drafts", "Metrics", "Exports", "Templates", "Reviews", "Subscriptions", "Changes",
                 "Logs"]

# A profiled value, and the rule-only tables.
PROFILED = ("sucursales", "ciudad", ["Sevilla", "Bilbao", "Zaragoza", "Murcia"])
RULES_TEXT = (
    "## Morosidad\nLos clientes morosos son los que tienen saldo negativo en erp.cuentas.\n\n"
    "## Churn\nA churned customer has no row in app.bookings for ninety days.\n\n"
    "## Preferencias\nResponde en español.\n")
RULE_QUESTIONS = [
    ("¿Quiénes son los clientes morosos?", ["erp.clientes", "erp.cuentas"]),
    ("Which customers churned last quarter?", ["app.customers", "app.bookings"]),
]

ENRICHED_ES_FROM = 5   # Spanish main tables of entities 5.. are enriched
ENRICHED_EN_UNTIL = 5  # English main tables of entities ..4 are enriched


# How a user writes the plurals that the table names spell without accents.
WRITTEN_PLURAL = {"envios": "envíos", "categorias": "categorías", "campanas": "campañas", "vehiculos": "vehículos",
                  "nominas": "nóminas"}


def written(es_plural):
    return WRITTEN_PLURAL.get(es_plural, es_plural)


def camel(word):
    return word[0].upper() + word[1:]


def main_key(schema, entity_index):
    es, _, en, _, _, _ = ENTITIES[entity_index]
    return f"{schema}.{es if schema == 'erp' else en}"


def entity_index(es_plural):
    return [e[0] for e in ENTITIES].index(es_plural)


def columns_for(schema, parents, width):
    """`width` columns: the key, one per parent entity, then plain ones."""
    names = ["id"]
    for parent in parents:
        es, _, _, en_singular, _, _ = ENTITIES[entity_index(parent)]
        names.append(f"{es[:-1] if es.endswith('s') else es}_id" if schema == "erp" else f"{en_singular}Id")
    plain = (["nombre", "importe", "fecha", "estado", "descripcion", "codigo", "ciudad", "notas", "creado", "total",
              "saldo"] if schema == "erp" else
             ["name", "amount", "createdAt", "status", "description", "code", "city", "notes", "updatedAt", "total",
              "balance"])
    types = {"importe": "numeric(12,2)", "amount": "numeric(12,2)", "total": "numeric(14,2)", "saldo": "numeric(14,2)",
             "balance": "numeric(14,2)", "fecha": "date", "createdAt": "timestamptz", "creado": "timestamptz",
             "updatedAt": "timestamptz"}
    for name in plain:
        if len(names) >= width:
            break
        names.append(name)
    return [{"name": n, "dataType": "integer" if n == "id" or n.endswith("_id") or n.endswith("Id") else
             types.get(n, "varchar(120)"), "isNullable": n != "id", "isPrimaryKey": n == "id",
             "isAutoIncrement": False} for n in names]


def generate(table_count, width=12):
    """(tables payload, enrichment by key, profile by key, rules text,
    questions as (text, gold keys)) for `table_count` tables (300 or more)."""
    tables = []
    for schema in ("erp", "app"):
        for i, (es, _, en, _, _, _) in enumerate(ENTITIES):
            parents = RELATIONS.get(es, [])
            cols = columns_for(schema, parents, width)
            fks = []
            if schema == "erp":
                for parent, col in zip(parents, cols[1:]):
                    fks.append({"name": f"fk_{es}_{parent}", "columns": [col["name"]], "referencedSchema": "erp",
                                "referencedTable": parent, "referencedColumns": ["id"]})
            tables.append({"schema": schema, "name": es if schema == "erp" else en, "tableType": "BASE TABLE",
                           "columns": cols, "foreignKeys": fks})
    satellites = table_count - len(tables)
    per_main = -(-satellites // len(tables))
    for s in range(per_main):
        for schema in ("erp", "app"):
            for i, (es, _, en, en_singular, _, _) in enumerate(ENTITIES):
                if len(tables) >= table_count:
                    break
                if schema == "erp":
                    name, parent_col = f"{es}_{SATELLITES_ES[s]}", f"{es[:-1] if es.endswith('s') else es}_id"
                else:
                    name, parent_col = f"{en_singular}{SATELLITES_EN[s]}", f"{en_singular}Id"
                cols = columns_for(schema, [], width)
                cols.insert(1, {"name": parent_col, "dataType": "integer", "isNullable": False,
                                "isPrimaryKey": False, "isAutoIncrement": False})
                cols = cols[:width]
                tables.append({"schema": schema, "name": name, "tableType": "BASE TABLE", "columns": cols,
                               "foreignKeys": [{"name": f"fk_{name}", "columns": [parent_col],
                                                "referencedSchema": schema, "referencedTable": es if schema == "erp"
                                                else en, "referencedColumns": ["id"]}]})

    enrichment = {}
    for i, (es, es_singular, en, en_singular, es_alias, en_alias) in enumerate(ENTITIES):
        if i >= ENRICHED_ES_FROM:
            enrichment[f"erp.{es}"] = {"description": f"Registro de {es}", "aliases": [es_alias],
                                       "keywords": [], "entityKind": es_singular, "concepts": [es_singular],
                                       "columns": {"importe": {"description": "Importe", "role": "measure",
                                                               "concepts": ["importe"]}}}
        if i < ENRICHED_EN_UNTIL:
            enrichment[f"app.{en}"] = {"description": f"All {en}", "aliases": [en_alias], "keywords": [],
                                       "entityKind": en_singular, "concepts": [en_singular],
                                       "columns": {"amount": {"description": "Amount", "role": "measure",
                                                              "concepts": ["amount"]}}}
    # Half of the tables: the satellites of the first entities too.
    for table in tables:
        key = f"{table['schema']}.{table['name']}"
        if len(enrichment) * 2 >= len(tables):
            break
        enrichment.setdefault(key, {"description": f"Detail rows of {key}", "aliases": [], "keywords": [],
                                    "entityKind": "", "concepts": [], "columns": {}})

    entity, column, values = PROFILED
    profiles = {f"erp.{entity}": {"table": f"erp.{entity}", "rowCount": 400, "measuredAt": "2026-12-01T00:00:00Z",
                                  "columns": [{"column": column, "nullRate": 0.0, "distinctCount": len(values),
                                               "domain": {"values": values, "counts": [100] * len(values),
                                                          "truncated": False}}]}}
    return tables, enrichment, profiles, RULES_TEXT, questions()


def questions():
    asked = []
    for i, (es, es_singular, en, en_singular, es_alias, en_alias) in enumerate(ENTITIES):
        es_key, en_key = main_key("erp", i), main_key("app", i)
        asked.append((f"¿Cuántos {written(es)} nuevos hubo este mes?", [es_key]))
        asked.append((f"Muéstrame el último {es_singular} registrado", [es_key]))
        asked.append((f"How many {en} were created this week?", [en_key]))
        asked.append((f"Show the latest {en_singular} we recorded", [en_key]))
        if es_key in ALIASED_KEYS:
            asked.append((f"Lista de {es_alias} de este año", [es_key]))
        if en_key in ALIASED_KEYS:
            asked.append((f"List the {en_alias} of this year", [en_key]))
    for child, parents in RELATIONS.items():
        c = entity_index(child)
        for parent in parents:
            p = entity_index(parent)
            asked.append((f"Total de {written(ENTITIES[c][0])} por {ENTITIES[p][1]}", [main_key("erp", c), main_key("erp", p)]))
            asked.append((f"{camel(ENTITIES[c][2])} per {ENTITIES[p][3]} last month",
                          [main_key("app", c), main_key("app", p)]))
            for grand in RELATIONS.get(parent, []):
                g = entity_index(grand)
                asked.append((f"{camel(written(ENTITIES[c][0]))} de los {written(ENTITIES[p][0])} agrupados por {ENTITIES[g][1]}",
                              [main_key("erp", c), main_key("erp", p), main_key("erp", g)]))
                asked.append((f"{camel(ENTITIES[c][2])} of {ENTITIES[p][2]} grouped by {ENTITIES[g][3]}",
                              [main_key("app", c), main_key("app", p), main_key("app", g)]))
    for value in PROFILED[2]:
        asked.append((f"¿Qué pasó en {value} la semana pasada?", [f"erp.{PROFILED[0]}"]))
    asked.extend(RULE_QUESTIONS)
    return asked


ALIASED_KEYS = {f"erp.{e[0]}" for i, e in enumerate(ENTITIES) if i >= ENRICHED_ES_FROM} | \
               {f"app.{e[2]}" for i, e in enumerate(ENTITIES) if i < ENRICHED_EN_UNTIL}
