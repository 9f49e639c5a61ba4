#!/usr/bin/env bash
# Quality of the schema retrieval over the binary's stdio transport: a
# generated 300-table schema in two languages (bench/support/retrieval_schema.py)
# with enrichment on half of it, a profile, business rules, and about two
# hundred templated Spanish and English questions with their gold tables.
# Prints, by the number of gold tables (1, 2, 3+), the share of questions
# whose every gold table is selected, the seed recall, and the mean number
# of tables and of estimatedTokens; then every miss, to be traced to the
# planner's rules (never to weights), and every gold table selected but
# not as a seed. Run from the repository's root after
# scripts/build.sh; figures go to docs/performance.md.
set -euo pipefail
binary=${QUORVEL_BINARY:-build/src/quorvel}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

PYTHONPATH=bench/support python3 - "$binary" "$work" <<'PY'
import json, os, statistics, sys
from quorvel_stdio import QuorvelStdio
from retrieval_schema import generate

binary, work = sys.argv[1], sys.argv[2]
quorvel = QuorvelStdio(binary, work)
tables, enrichment, profiles, rules_text, questions = generate(300)

index_path = quorvel.index_path("quality")
os.makedirs(os.path.dirname(index_path), exist_ok=True)
with open(os.path.join(os.path.dirname(index_path), "business-rules.json"), "w") as f:
    json.dump({"version": 3, "text": rules_text}, f)
quorvel.call("ai_schema_index_build", {"payload": {"connectionId": "quality", "dbType": "postgresql",
                                                   "database": "tienda", "tables": tables}})
with open(index_path) as f:
    index = json.load(f)
for key, value in enrichment.items():
    index["tables"][key]["enrichment"] = value
for key, value in profiles.items():
    index["tables"][key]["profile"] = value
with open(index_path, "w") as f:
    json.dump(index, f, separators=(",", ":"))

groups = {"1": [], "2": [], "3+": []}
misses = []
seed_misses = []
for text, gold in questions:
    plan = quorvel.call("ai_retrieve_schema_context", {"request": {"connectionId": "quality", "query": text}})
    selected = set(plan["tables"])
    all_gold = all(g in selected for g in gold)
    seed_recall = sum(g in plan["seedTables"] for g in gold) / len(gold)
    groups["3+" if len(gold) >= 3 else str(len(gold))].append(
        (all_gold, seed_recall, len(plan["tables"]), plan["estimatedTokens"]))
    if not all_gold:
        misses.append((text, [g for g in gold if g not in selected], plan["strategy"], plan["seedTables"]))
    elif seed_recall < 1:
        seed_misses.append((text, [g for g in gold if g not in plan["seedTables"]], plan["strategy"],
                            plan["seedTables"]))
quorvel.close()

print("| gold tables | questions | all gold selected | seed recall | mean tables | mean estimatedTokens |")
print("|---|---|---|---|---|---|")
for name, rows in list(groups.items()) + [("all", [r for rows in groups.values() for r in rows])]:
    print(f"| {name} | {len(rows)} | {100 * sum(r[0] for r in rows) / len(rows):.1f} % "
          f"| {100 * statistics.mean(r[1] for r in rows):.1f} % | {statistics.mean(r[2] for r in rows):.1f} "
          f"| {statistics.mean(r[3] for r in rows):.0f} |")
for text, missing, strategy, seeds in misses:
    print(f"miss: {text!r}: {', '.join(missing)} not selected ({strategy}; seeds {', '.join(seeds)})")
for text, missing, strategy, seeds in seed_misses:
    print(f"selected, not a seed: {text!r}: {', '.join(missing)} ({strategy}; seeds {', '.join(seeds)})")
PY
