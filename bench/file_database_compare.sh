#!/usr/bin/env bash
# create_file_database through the quorvel binary beside the sqlite3 tool's
# own CSV import, in one run, on the same generated file: 1,000,000 rows of
# 6 columns (an integer id, a decimal, a date, a date-time, a quoted text
# with a comma, an integer), 58.8 MB. quorvel infers the column types
# and binds typed values; sqlite3 `.import --csv` stores every value as
# text in TEXT columns. Prints both times and quorvel's peak resident set
# (VmHWM of the process, which the build ran in).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${QUORVEL_BUILD_DIR:-build}
binary=$build_dir/src/quorvel
rows=${QUORVEL_BENCH_ROWS:-1000000}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "file_database_compare: writing $rows rows to rows.csv" >&2
/usr/bin/python3 - "$work/rows.csv" "$rows" <<'PY'
import sys
path, rows = sys.argv[1], int(sys.argv[2])
with open(path, "w", newline="") as out:
    out.write("id,price,day,stamp,note,qty\n")
    for i in range(1, rows + 1):
        out.write(f'{i},{(i % 100000) / 7:.2f},2024-{1 + i % 12:02d}-{1 + i % 28:02d},'
                  f'2024-01-01 {i % 24:02d}:{i % 60:02d},'
                  f'"c{i}, x",{i % 50}\n')
PY
size_mb=$(du -m "$work/rows.csv" | cut -f1)

now() { date +%s.%N; }
seconds_since() { /usr/bin/python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$1" "$(now)"; }

mkdir -p "$work/data"
coproc QUORVEL { exec env XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/data" "$binary" 2>/dev/null; }
quorvel_pid=$QUORVEL_PID
start=$(now)
echo "{\"id\":1,\"cmd\":\"create_file_database\",\"args\":{\"paths\":[\"$work/rows.csv\"],\"name\":\"bench\"}}" >&"${QUORVEL[1]}"
read -r answer <&"${QUORVEL[0]}"
quorvel_seconds=$(seconds_since "$start")
peak_kb=$(grep VmHWM "/proc/$quorvel_pid/status" | awk '{print $2}')
exec {QUORVEL[1]}>&-
wait "$quorvel_pid" || true
[[ $answer == *'"ok":'* ]] || { echo "file_database_compare: create_file_database failed: $answer" >&2; exit 1; }

start=$(now)
sqlite3 "$work/new.db" -cmd "PRAGMA journal_mode=OFF" -cmd "PRAGMA synchronous=OFF" ".import --csv $work/rows.csv t" >/dev/null
sqlite_seconds=$(seconds_since "$start")

echo "rows.csv: $rows rows, ${size_mb} MB"
echo "quorvel create_file_database: ${quorvel_seconds} s, peak resident ${peak_kb} kB"
echo "sqlite3 .import --csv:        ${sqlite_seconds} s"
/usr/bin/python3 -c "import sys; print(f'ratio: {float(sys.argv[1]) / float(sys.argv[2]):.2f}x')" "$quorvel_seconds" "$sqlite_seconds"
