#!/usr/bin/env bash
# The test command: install what is missing, build with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the concurrency-heavy test programs with
# ThreadSanitizer, start the test servers, run every test (unit and
# integration) on the first build and those programs' tests on the second,
# stop the servers. Each sanitizer build has its own folder (build-sanitize/
# and build-tsan/, or $QUORVEL_TEST_BUILD_DIR and $QUORVEL_TSAN_BUILD_DIR), so
# neither reconfigures the one scripts/run.sh uses. Why these builds only:
# docs/architecture.md, "Build and CI".
set -euo pipefail
cd "$(dirname "$0")/.."

# Runs one phase of the command and says how long it took, in wall time and
# in CPU time (user + system, of everything the phase ran).
phase() {
  local name=$1
  shift
  local TIMEFORMAT="test: $name took %R s wall, %U+%S s CPU"
  time "$@"
}

phase install scripts/install.sh build test
# The run build must not need what only the tests and benchmarks install.
phase "run build check" scripts/check_run_build.sh
# SheetJS writes the xlsb workbook of the workbook tests.
QUORVEL_SHEETJS_DIR=$(scripts/fetch_sheetjs.sh)
export QUORVEL_SHEETJS_DIR
build_dir=${QUORVEL_TEST_BUILD_DIR:-build-sanitize}
# Any compiler warning fails the build. QUORVEL_WARNINGS_AS_ERRORS=OFF keeps
# them warnings, for a compiler newer than the project's that warns about
# something new.
# Both builds link the areas into one shared library that every program
# loads (QUORVEL_SHARED_LIBRARY): linked into each program, they took some
# ten gigabytes of disk.
echo "test: $(df -h --output=avail . | tail -1 | tr -d ' ') free on this folder's disk"
phase "address build" env QUORVEL_BUILD_DIR="$build_dir" scripts/build.sh -DQUORVEL_BUILD_TESTS=ON -DQUORVEL_SHARED_LIBRARY=ON \
  -DQUORVEL_SANITIZE=address,undefined -DQUORVEL_WARNINGS_AS_ERRORS="${QUORVEL_WARNINGS_AS_ERRORS:-ON}"

# ThreadSanitizer over the programs whose tests set threads against each
# other (core: runtime, cancel, timers, task pool; db: the pool, the engines'
# cancel and deadline, SSH forwarding; app: the dispatcher; ai: the stream
# coalescer, event channel, body reader and streamed turns; schema_index:
# the writer lock, the model cache, the hand-over of an index to its last
# holder, and readers beside a process killed while saving; net, vault,
# cloud and schema: a cancel from another thread, concurrent vault writers,
# the serialised token refresh, concurrent repository writers; mcp: the endpoint's connections and
# in-flight limit, the bridge's workers; sync, account and service_oauth: the
# run gate, the triggers and the exit flush, sign-in and sign-out switching
# the profile beside runs and status reads, the token renewal locks), in a
# folder of its own where only they are declared. Its cost on 2 cores:
# docs/architecture.md, "Build and CI".
tsan_dir=${QUORVEL_TSAN_BUILD_DIR:-build-tsan}
tsan_programs=(quorvel_core_unit_tests quorvel_db_unit_tests quorvel_db_integration_tests quorvel_app_unit_tests
               quorvel_ai_unit_tests quorvel_schema_index_unit_tests quorvel_schema_index_integration_tests
               quorvel_net_unit_tests quorvel_vault_unit_tests
               quorvel_cloud_unit_tests quorvel_schema_unit_tests quorvel_mcp_unit_tests quorvel_mcp_integration_tests
               quorvel_sync_unit_tests quorvel_sync_integration_tests quorvel_account_integration_tests
               quorvel_service_oauth_unit_tests quorvel_service_oauth_integration_tests)
phase "thread build" env QUORVEL_BUILD_DIR="$tsan_dir" scripts/build.sh -DQUORVEL_BUILD_TESTS=ON -DQUORVEL_SHARED_LIBRARY=ON -DQUORVEL_SANITIZE=thread \
  -DQUORVEL_WARNINGS_AS_ERRORS=OFF "-DQUORVEL_TEST_PROGRAMS=$(IFS=';'; echo "${tsan_programs[*]}")"

# A finding fails the program that makes it (a test, or the quorvel process
# an integration test drives), with the whole stack in the test's output.
export ASAN_OPTIONS=check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Integration tests fail, not skip, when a server's variables are missing.
export QUORVEL_REQUIRE_SERVERS=1
# Each run keeps its servers in a folder of its own, so runs never collide;
# the servers' own users (sshd's login user, postgres) read inside it.
servers_dir_made_here=""
if [[ -z "${QUORVEL_SERVERS_DIR:-}" ]]; then
  QUORVEL_SERVERS_DIR=$(mktemp -d /tmp/quorvel-servers.XXXXXX)
  servers_dir_made_here=$QUORVEL_SERVERS_DIR
  chmod 755 "$QUORVEL_SERVERS_DIR"
fi
export QUORVEL_SERVERS_DIR

servers=(sshd postgres mariadb)
stop_servers() {
  for server in "${servers[@]}"; do scripts/servers/"$server".sh stop || true; done
  if [[ -n "$servers_dir_made_here" ]]; then rm -rf "$servers_dir_made_here"; fi
}
trap stop_servers EXIT
start_servers() {
  for server in "${servers[@]}"; do
    eval "$(scripts/servers/"$server".sh start)"
  done
}
phase "server start" start_servers

jobs=$(nproc)
echo "test: running ctest on $build_dir with $jobs jobs"
phase "address tests" ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure --timeout 300
echo "test: running ctest on $tsan_dir with $jobs jobs"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  phase "thread tests" ctest --test-dir "$tsan_dir" -j "$jobs" --output-on-failure --timeout 300
