"""Shared by the comparison scripts under bench/: the binary driven over its
stdio transport, and pairs of measurements taken in alternating order (A B,
B A, A B, ...) so that neither side always runs second on a warmed machine.
"""
import json
import os
import statistics
import subprocess
import time


def isolated_env(work):
    """An environment whose data, config and home folders are inside `work`."""
    return dict(os.environ, XDG_DATA_HOME=f"{work}/data", XDG_CONFIG_HOME=f"{work}/config", HOME=f"{work}/home")


class Quorvel:
    """One running binary; call() sends a command and returns its "ok" value."""

    def __init__(self, binary, work):
        os.makedirs(f"{work}/home", exist_ok=True)
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=isolated_env(work), text=True, bufsize=1)
        self.next_id = 0

    def call(self, cmd, args):
        return json.loads(self.answer_line(cmd, args))["ok"]

    def answer_line(self, cmd, args):
        """The successful answer's line, its value not parsed: for timing a
        large answer against a peer whose output nobody parses either."""
        self.next_id += 1
        self.process.stdin.write(json.dumps({"id": self.next_id, "cmd": cmd, "args": args}) + "\n")
        self.process.stdin.flush()
        prefix = '{"id":%d,' % self.next_id
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise SystemExit(f"the binary ended during {cmd}")
            if line.startswith(prefix):
                if not line.startswith(prefix + '"ok":'):
                    raise SystemExit(f"{cmd} failed: {line}")
                return line

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def timed_ms(fn):
    start = time.perf_counter()
    fn()
    return (time.perf_counter() - start) * 1000


def alternate(first, second, pairs=5):
    """Runs the two measures `pairs` times, swapping their order each pair;
    returns both lists of milliseconds."""
    a, b = [], []
    for pair in range(pairs):
        if pair % 2 == 0:
            a.append(first())
            b.append(second())
        else:
            b.append(second())
            a.append(first())
    return a, b


def median(samples):
    return statistics.median(samples)


def row(work, ours, peer, goal=None):
    """A table row: the work, both medians, their ratio and the goal."""
    ratio = median(ours) / median(peer)
    verdict = "" if goal is None else (" met" if ratio <= goal else " missed")
    goal_text = "" if goal is None else f"≤ {goal}×{verdict}"
    return f"| {work} | {median(ours):.1f} ms | {median(peer):.1f} ms | {ratio:.2f}× | {goal_text} |"


def load_average():
    return os.getloadavg()[0]


def connect_server(app, prefix, db_type):
    """Saves and opens a connection to the test server whose settings are in
    the environment under `prefix` (QUORVEL_TEST_PG, QUORVEL_TEST_MY);
    returns its id."""
    env = os.environ
    saved = app.call("save_connection", {"input": {
        "projectId": "p", "name": "bench", "dbType": db_type, "host": env[f"{prefix}_HOST"],
        "port": int(env[f"{prefix}_PORT"]), "username": env[f"{prefix}_USER"],
        "database": env[f"{prefix}_DATABASE"], "sslMode": "disable", "pinned": False, "timeoutSecs": 300,
        "password": env[f"{prefix}_PASSWORD"]}})
    app.call("connect", {"id": saved["id"]})
    return saved["id"]
