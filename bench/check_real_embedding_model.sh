#!/usr/bin/env bash
# Checks the vectors of the real nomic-embed-text-v1.5 model (which the tests
# cannot have) through the runner: given the hub cache folder that holds
# models--nomic-ai--nomic-embed-text-v1.5 (argument or
# QUORVEL_REAL_EMBEDDING_MODEL), it embeds a few texts with
# quorvel_embed_texts and checks that every vector is 768 wide and of unit
# length, that a text's vector does not change with the batch it is padded in,
# and that related schema texts are closer than unrelated ones. Without a
# folder it says so and checks nothing. Not a test: the model is not here.
set -euo pipefail
cache=${1:-${QUORVEL_REAL_EMBEDDING_MODEL:-}}
if [[ -z $cache ]]; then
  echo "check_real_embedding_model: no model folder given (argument or QUORVEL_REAL_EMBEDDING_MODEL); nothing checked"
  exit 0
fi
build_dir=${QUORVEL_BUILD_DIR:-build}
tool=$build_dir/bench/quorvel_embed_texts
[[ -x $tool ]] || cmake --build "$build_dir" --target quorvel_embed_texts >&2

long="search_document: Table public.order_lines (12 columns). Columns: id bigint primary key, order_id bigint references public.orders(id), product_id bigint references public.products(id), quantity integer, unit_price numeric, discount numeric, tax numeric, created_at timestamptz, updated_at timestamptz, status text, note text, warehouse_id integer"
texts=(
  "search_document: Table public.orders. Columns: id, customer_id, order_date, total_amount, status"
  "search_document: Table sales.invoices. Columns: invoice_id, client_id, invoice_date, amount_due, paid"
  "search_document: Table public.weather_readings. Columns: station, recorded_at, temperature, humidity"
  "$long"
  # The first text again, alone in its batch of four with shorter neighbours.
  "search_document: Table public.orders. Columns: id, customer_id, order_date, total_amount, status"
  "search_document: x"
  "search_document: y"
  "search_document: z"
)
vectors=$(printf '%s\n' "${texts[@]}" | "$tool" "$cache")
/usr/bin/python3 -c '
import json, math, sys
vectors = [json.loads(line) for line in sys.stdin]
assert len(vectors) == 8, f"{len(vectors)} vectors for 8 texts"
for i, v in enumerate(vectors):
    assert len(v) == 768, f"text {i}: width {len(v)}, not 768"
    norm = math.sqrt(sum(x * x for x in v))
    assert abs(norm - 1) < 1e-4, f"text {i}: length {norm}, not 1"
cos = lambda a, b: sum(x * y for x, y in zip(a, b))
same = cos(vectors[0], vectors[4])
assert same > 0.9999, f"the same text in two batches: cosine {same}"
related, unrelated = cos(vectors[0], vectors[1]), cos(vectors[0], vectors[2])
assert related > unrelated, f"orders~invoices {related:.3f} is not above orders~weather {unrelated:.3f}"
print(f"check_real_embedding_model: 8 vectors of 768, unit length; same text across batches {same:.6f}; "
      f"orders~invoices {related:.3f} > orders~weather {unrelated:.3f}")
' <<<"$vectors"
