#!/usr/bin/env bash
# Latency of `ai_retrieve_schema_context` over the binary's stdio transport:
# a generated 1,000-table index (bench/support/retrieval_schema.py: 12
# columns a table, declared and inferred keys, enrichment on half of the
# tables, a profile, business rules) and 200 distinct questions, each asked
# once (every one a cache miss), p50 and p95. First without a model; then
# with a 768-wide vector on every table, embeddingReady set, and a model of
# the shipped model's shape (12 layers, width 768, 12 heads; made as
# bench/embed_index.sh makes it) loaded by `ai_warm_embedder`, so every
# question is embedded and compared with the 1,000 vectors. Each question's
# embedding is timed apart twice: by the binary itself (its "[ai-retrieve]
# question embedded in N us" line, subtracted question by question), and
# with quorvel_embed_texts (batch size 1, the model's load subtracted).
# Then, without a model, 1,000 tables whose names and columns all come from
# one vocabulary of 20 words (bench/support/alike_schema.py: 11 columns and
# a foreign key each), asked 120 questions of four such words. Run from the
# repository's root after scripts/build.sh; figures go to
# docs/performance.md.
set -euo pipefail
build=${QUORVEL_BUILD_DIR:-build}
binary=${QUORVEL_BINARY:-$build/src/quorvel}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --build "$build" --target quorvel_embed_texts >&2

PYTHONPATH=bench/support python3 - "$binary" "$work" "$build/bench/quorvel_embed_texts" <<'PY'
import base64, json, os, random, struct, subprocess, sys
from quorvel_stdio import QuorvelStdio, percentile, timed
from retrieval_schema import generate
import alike_schema

binary, work, embed_texts = sys.argv[1], sys.argv[2], sys.argv[3]
log_path = os.path.join(work, "quorvel.log")
quorvel = QuorvelStdio(binary, work, log_path=log_path)
tables, enrichment, profiles, rules_text, questions = generate(1000)
asked = list(dict.fromkeys(text for text, _ in questions))[:200]
assert len(asked) == 200

index_path = quorvel.index_path("bench")
rag_dir = os.path.dirname(index_path)
os.makedirs(rag_dir, exist_ok=True)
with open(os.path.join(rag_dir, "business-rules.json"), "w") as f:
    json.dump({"version": 3, "text": rules_text}, f)
quorvel.call("ai_schema_index_build", {"payload": {"connectionId": "bench", "dbType": "postgresql",
                                                   "database": "tienda", "tables": tables}})
with open(index_path) as f:
    index = json.load(f)
for key, value in enrichment.items():
    index["tables"][key]["enrichment"] = value
for key, value in profiles.items():
    index["tables"][key]["profile"] = value
with open(index_path, "w") as f:
    json.dump(index, f, separators=(",", ":"))

def embedded_since(offset):
    """Milliseconds the binary logged for embedding questions past `offset`
    of its log (0 when a question named a table and was not embedded)."""
    with open(log_path) as f:
        f.seek(offset)
        return sum(int(line.split()[-2]) / 1000 for line in f
                   if line.startswith("[ai-retrieve] question embedded in "))

def ask_all(questions=asked, connection="bench"):
    """Milliseconds per question through the binary, the planner's own
    retrievalMs, the last answer, and the binary's own time embedding each
    question, for the questions."""
    walls, planner, embedded = [], [], []
    for text in questions:
        answer = {}
        def ask():
            answer.update(quorvel.call("ai_retrieve_schema_context", {"request": {"connectionId": connection, "query": text}}))
        offset = os.path.getsize(log_path)
        walls.append(timed(ask))
        embedded.append(embedded_since(offset))
        planner.append(answer["retrievalMs"])
        if answer["strategy"].endswith("+cache"):
            raise SystemExit(f"a cached answer for {text!r}")
    return walls, planner, answer, embedded

def row(name, walls, planner):
    print(f"| {name} | {percentile(walls, 0.5):.2f} ms | {percentile(walls, 0.95):.2f} ms "
          f"| {percentile(planner, 0.5)} ms | {percentile(planner, 0.95)} ms |")

quorvel.call("ai_retrieve_schema_context", {"request": {"connectionId": "bench", "query": "load the index"}})
plain = ask_all()

alike_tables, alike_questions = alike_schema.generate()
quorvel.call("ai_schema_index_build", {"payload": {"connectionId": "alike", "dbType": "postgresql",
                                                   "database": "alike", "tables": alike_tables}})
quorvel.call("ai_retrieve_schema_context", {"request": {"connectionId": "alike", "query": "load the index"}})
alike = ask_all(alike_questions, "alike")

# Vectors on every table, a shipped-shape model in the profile's cache.
models = os.path.join(os.path.dirname(os.path.dirname(rag_dir)), "models")
subprocess.run(["/usr/bin/python3", "tests/embeddings/make_embedding_model.py", "bert", "--layers", "12", "--width",
                "768", "--heads", "12", models], check=True, stdout=subprocess.DEVNULL)
rng = random.Random(1)
for entry in index["tables"].values():
    entry["embedding"] = "f16:" + base64.b64encode(struct.pack("<768e", *[rng.uniform(-1, 1) for _ in range(768)])).decode()
index["embeddingReady"] = True
with open(index_path, "w") as f:
    json.dump(index, f, separators=(",", ":"))
quorvel.call("ai_warm_embedder", {})
quorvel.call("ai_retrieve_schema_context", {"request": {"connectionId": "bench", "query": "load the index again"}})
with_model = ask_all()
# The random vectors give no hit above the similarity floor, so the
# strategy stays keyword-based; the question is embedded all the same.
if not with_model[2]["embedderWarmed"]:
    raise SystemExit("the model was not loaded")
quorvel.close()

# The embedding of the question text alone ("search_query: " and the query
# twice, the line break written as a blank), one text a call.
lines = "".join(f"search_query: {text} {text}\n" for text in asked)
load_only = timed(lambda: subprocess.run([embed_texts, models, "1"], input="", text=True, check=True,
                                         stdout=subprocess.DEVNULL))
load_and_embed = timed(lambda: subprocess.run([embed_texts, models, "1"], input=lines, text=True, check=True,
                                              stdout=subprocess.DEVNULL))
embed_ms = (load_and_embed - load_only) / len(asked)

print("| index | p50 | p95 | planner p50 (retrievalMs) | planner p95 |")
print("|---|---|---|---|---|")
row("1,000 tables, no model", plain[0], plain[1])
row("1,000 tables of alike names (20 words), 120 questions, no model", alike[0], alike[1])
row("1,000 tables, 768-wide vectors, shipped-shape model loaded", with_model[0], with_model[1])
minus = [w - embed_ms for w in with_model[0]]
print(f"| the same without the question's embedding ({embed_ms:.2f} ms a question, timed apart) "
      f"| {percentile(minus, 0.5):.2f} ms | {percentile(minus, 0.95):.2f} ms | | |")
own_embed = with_model[3]
if not any(own_embed):
    raise SystemExit("the binary logged no question's embedding")
own_minus = [w - e for w, e in zip(with_model[0], own_embed)]
planner_minus = [p - e for p, e in zip(with_model[1], own_embed)]
print(f"| the same without each question's own embedding (the binary's time; "
      f"{sum(1 for e in own_embed if e)} of {len(asked)} questions embedded) | {percentile(own_minus, 0.5):.2f} ms "
      f"| {percentile(own_minus, 0.95):.2f} ms | {percentile(planner_minus, 0.5):.2f} ms "
      f"| {percentile(planner_minus, 0.95):.2f} ms |")
PY
