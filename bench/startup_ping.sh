#!/usr/bin/env bash
# Process start to the first answered `ping`, less the start of `/bin/true`
# (spawn and exec alone), pairs alternated, median of RUNS (default 21).
# Every start after the first finds its data folder and desktop entry in
# place, as on a user's machine. The binary is by default the one
# scripts/run.sh builds and starts (build/, RelWithDebInfo), the start a
# user meets; its build type is printed with the load, on which the figure
# depends most (docs/performance.md). Run from the repository's root;
# figures go to docs/performance.md.
set -euo pipefail
binary=${QUORVEL_BINARY:-${QUORVEL_BUILD_DIR:-build}/src/quorvel}
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$(dirname "$(dirname "$binary")")/CMakeCache.txt" 2>/dev/null || true)
echo "binary: $binary (${build_type:-build type unknown})"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

PYTHONPATH=bench/support python3 - "$binary" "$work" "${RUNS:-21}" <<'PY'
import subprocess, sys
from pairs import Quorvel, alternate, isolated_env, median, timed_ms, load_average

binary, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

def first_ping():
    def start_and_ping():
        app = Quorvel(binary, work)
        app.call("ping", {})
        app.process.stdin.close()
        return app
    app = None
    def measured():
        nonlocal app
        app = start_and_ping()
    elapsed = timed_ms(measured)
    app.process.wait()
    return elapsed

def true_exec():
    return timed_ms(lambda: subprocess.run(["/bin/true"], env=isolated_env(work), check=True))

first_ping()  # the data folder and the desktop entry, made once
print(f"load average at start: {load_average():.1f}")
ours, exec_only = alternate(first_ping, true_exec, runs)
print("| work | start to first `ping` | `/bin/true` | difference | goal |")
print("|---|---|---|---|---|")
difference = median(ours) - median(exec_only)
print(f"| start to first `ping` answer | {median(ours):.1f} ms | {median(exec_only):.1f} ms | {difference:.1f} ms | "
      f"≤ 20 ms{' met' if difference <= 20 else ' missed'} |")
print(f"fastest: {min(ours):.1f} ms against {min(exec_only):.1f} ms")
print(f"load average at end: {load_average():.1f}")
PY
