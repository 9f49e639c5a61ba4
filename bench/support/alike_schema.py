"""A schema whose table and column names all come from one small vocabulary,
as in large schemas where many names are near alike (order_line_item,
order_item_line, ...), with questions made of the same words.

Every table is named by three distinct words of the vocabulary and has "id",
nine columns of two words, and one foreign key column to another table."""
import itertools
import random

VOCABULARY = ["order", "customer", "item", "line", "account", "invoice", "payment", "product", "stock", "price",
              "status", "region", "supplier", "contract", "shipment", "branch", "ledger", "balance", "note", "history"]


def generate(table_count=1000, question_count=120, seed=7):
    """(tables payload, questions) for `table_count` tables of 11 columns."""
    rng = random.Random(seed)
    names = ["_".join(words) for words in itertools.permutations(VOCABULARY, 3)]
    rng.shuffle(names)
    names = names[:table_count]
    tables = []
    for t, name in enumerate(names):
        target = names[(t * 7 + 3) % table_count]
        columns = [{"name": "id", "dataType": "int4", "isNullable": False, "isPrimaryKey": True,
                    "isAutoIncrement": False}]
        for c in range(9):
            first, second = rng.sample(VOCABULARY, 2)
            columns.append({"name": f"{first}_{second}_{c}", "dataType": ["text", "numeric(12,2)", "int4"][c % 3],
                            "isNullable": True, "isPrimaryKey": False, "isAutoIncrement": False})
        columns.append({"name": f"{target}_id", "dataType": "int4", "isNullable": True, "isPrimaryKey": False,
                        "isAutoIncrement": False})
        tables.append({"schema": "public", "name": name, "tableType": "BASE TABLE", "columns": columns,
                       "foreignKeys": [{"name": f"fk_{name}", "columns": [f"{target}_id"], "referencedSchema": "public",
                                        "referencedTable": target, "referencedColumns": ["id"]}]})
    questions = []
    seen = set()
    while len(questions) < question_count:
        words = rng.sample(VOCABULARY, 4)
        text = f"show {words[0]} {words[1]} by {words[2]} and {words[3]}"
        if text not in seen:
            seen.add(text)
            questions.append(text)
    return tables, questions
