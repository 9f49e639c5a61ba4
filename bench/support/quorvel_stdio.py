"""The binary's stdio transport for the bench scripts: one quorvel process on
a profile of its own under a temporary folder, one request at a time, with
the timing helpers the scripts print their tables with."""
import json
import os
import statistics
import subprocess
import time


class QuorvelStdio:
    def __init__(self, binary, work, extra_env=None, log_path=None):
        """`log_path`: a file that keeps the binary's diagnostic lines
        (standard error) instead of the terminal."""
        self.work = work
        self.env = dict(os.environ, XDG_DATA_HOME=f"{work}/data", XDG_CONFIG_HOME=f"{work}/config",
                        HOME=f"{work}/home", **(extra_env or {}))
        self.log = open(log_path, "w") if log_path else None
        self.app = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log,
                                    env=self.env, text=True, bufsize=1)
        self.next_id = 0

    def call(self, cmd, args):
        """The `ok` member of the answer; ends the script when it failed."""
        self.next_id += 1
        self.app.stdin.write(json.dumps({"id": self.next_id, "cmd": cmd, "args": args}) + "\n")
        self.app.stdin.flush()
        # Events share the channel: only the answer to this request counts.
        prefix = '{"id":%d,' % self.next_id
        while True:
            line = self.app.stdout.readline()
            if not line:
                raise SystemExit("the binary ended")
            if line.startswith(prefix):
                answer = json.loads(line)
                if "ok" not in answer:
                    raise SystemExit(f"{cmd} failed: {line}")
                return answer["ok"]

    def index_path(self, connection_id):
        return f"{self.work}/data/com.tamberworks.quorvel/guest/schema-rag/{connection_id}/index.json"

    def close(self):
        self.app.stdin.close()
        self.app.wait()
        if self.log:
            self.log.close()


def column(c):
    """Column `c` of the generated tables: "id" first, then c1, c2, ... of
    four rotating types."""
    return {"name": "id" if c == 0 else f"c{c}", "dataType": ["int4", "text", "numeric(12,2)", "timestamptz"][c % 4],
            "isNullable": c != 0, "isPrimaryKey": c == 0, "isAutoIncrement": False}


def timed(fn):
    """Milliseconds `fn` took."""
    start = time.perf_counter()
    fn()
    return (time.perf_counter() - start) * 1000


def median_ms(samples, decimals=1):
    return f"{statistics.median(samples):.{decimals}f} ms"


def percentile(samples, share):
    """The nearest-rank percentile (`share` 0.95 for p95)."""
    ordered = sorted(samples)
    rank = max(1, -(-len(ordered) * share // 1))
    return ordered[int(rank) - 1]
