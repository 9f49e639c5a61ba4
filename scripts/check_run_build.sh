#!/usr/bin/env bash
# Fails when the run build (scripts/run.sh: quorvel alone, no tests or
# benchmarks) needs more than the build group of scripts/install.sh: it
# configures that build in a scratch folder while every file of the test and
# bench groups' packages is out of sight, and fails when the configure does.
# The files are hidden in a mount namespace of this command's own (an
# overlay on /usr whose upper layer deletes them), so nothing outside it
# sees a change. Needs root, or sudo, for the namespace.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $(id -u) -ne 0 ]]; then
  exec sudo --preserve-env=HOME,XDG_CACHE_HOME "$0" "$@"
fi

scratch=$(mktemp -d /tmp/quorvel-run-build-check.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# Every file the installed packages of those groups hold, as a path under
# /usr (bookworm's /lib, /bin and /sbin are links into it).
mapfile -t packages < <(scripts/install.sh --list test bench)
mapfile -t installed < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  awk '$NF == "installed" { print $1 }')
if ((${#installed[@]} == 0)); then
  echo "check-run-build: none of the test and bench groups' packages is installed: nothing to hide"
else
  dpkg -L "${installed[@]}" >"$scratch/files"
fi
touch "$scratch/files"

/usr/bin/python3 - "$scratch/files" "$scratch/upper" <<'PY'
import os, stat, sys
files, upper = sys.argv[1], sys.argv[2]
os.makedirs(upper)
hidden = 0
for line in open(files):
    path = line.rstrip("\n")
    for merged in ("/lib/", "/lib64/", "/bin/", "/sbin/"):
        if path.startswith(merged):
            path = "/usr" + path
    if not path.startswith("/usr/") or os.path.isdir(path) or not os.path.lexists(path):
        continue
    target = upper + path[len("/usr"):]
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if not os.path.lexists(target):
        # A character device 0/0 in an overlay's upper layer deletes the
        # file of the lower one.
        os.mknod(target, stat.S_IFCHR, os.makedev(0, 0))
        hidden += 1
print(f"check-run-build: hiding {hidden} files of the test and bench groups' packages")
PY

mkdir "$scratch/work"
unshare --mount --propagation private bash -c '
  set -euo pipefail
  scratch=$1
  mount -t overlay quorvel-hidden -o "lowerdir=/usr,upperdir=$scratch/upper,workdir=$scratch/work" /usr
  cmake -S . -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$scratch/configure.log" 2>&1
' check-run-build "$scratch" || {
  cat "$scratch/configure.log" >&2
  echo "check-run-build: the run build cannot be configured with the build group alone (log above)" >&2
  exit 1
}
echo "check-run-build: the run build configures with the build group alone"
