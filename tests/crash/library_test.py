"""Checks the crash library itself on a small Python process: which operations it counts,
that it dies at the chosen one, what its power-loss mode puts back, and how a tool that the
process starts counts and stops it.

    python3 library_test.py LIBRARY
"""
import os
import subprocess
import sys
import tempfile

LIBRARY = os.path.abspath(sys.argv[1])

# The process under test: replaces "doc" by writing "doc.tmp" and renaming it, with the syncs
# each case names, then makes one more folder (the operation the crash comes at).
CHILD = r"""
import os, sys
file_sync, folder_sync = sys.argv[1] == "1", sys.argv[2] == "1"
fd = os.open("doc.tmp", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
os.write(fd, b"new content")
if file_sync:
    os.fsync(fd)
os.close(fd)
os.rename("doc.tmp", "doc")
if folder_sync:
    folder = os.open(".", os.O_RDONLY | os.O_DIRECTORY)
    os.fsync(folder)
    os.close(folder)
os.mkdir("after")
"""


def run(scope, stash, at, power, file_sync, folder_sync):
    env = dict(os.environ, LD_PRELOAD=LIBRARY, GR_CRASH_SCOPE=scope, GR_CRASH_AT=str(at),
               GR_CRASH_POWER="1" if power else "0", GR_CRASH_STASH=stash,
               GR_CRASH_LOG=os.path.join(stash, "..", "log"))
    env.pop("GR_CRASH_PID", None)
    return subprocess.run([sys.executable, "-c", CHILD, str(int(file_sync)), str(int(folder_sync))],
                          cwd=scope, env=env).returncode


def case(at, power, file_sync, folder_sync):
    with tempfile.TemporaryDirectory() as base:
        scope, stash = os.path.join(base, "scope"), os.path.join(base, "stash")
        os.mkdir(scope)
        os.mkdir(stash)
        with open(os.path.join(scope, "doc"), "w") as f:
            f.write("old")
        code = run(scope, stash, at, power, file_sync, folder_sync)
        names = sorted(os.listdir(scope))
        doc = open(os.path.join(scope, "doc")).read() if "doc" in names else None
        with open(os.path.join(base, "log")) as f:
            operations = [line.split("\t")[1] for line in f]
        return code, names, doc, operations


failures = []


def expect(label, got, wanted):
    if got != wanted:
        failures.append(f"{label}: got {got!r}, wanted {wanted!r}")


# Counting: open, write, (fsync), rename, (fsync of the folder), mkdir.
code, names, doc, ops = case(0, False, True, True)
expect("counting run", (code, names, doc), (0, ["after", "doc"], "new content"))
expect("counted operations", ops, ["open", "write", "fsync", "rename", "fsync", "mkdir"])

# Killed before the last operation: everything before it stays as it was written.
expect("kill", case(4, False, False, False)[:3], (-9, ["doc"], "new content"))
# A power loss after a synced file and a synced folder changes nothing.
expect("power loss, all synced", case(6, True, True, True)[:3], (-9, ["doc"], "new content"))
# Renamed but the folder not synced: the former document is back, the temporary gone.
expect("power loss, folder not synced", case(5, True, True, False)[:3], (-9, ["doc"], "old"))
# Renamed and the folder synced, but the data never synced: the name stays, the data is lost.
expect("power loss, file not synced", case(5, True, False, True)[:3], (-9, ["doc"], ""))
# Before the rename: the new file and its data are gone.
expect("power loss before the rename", case(3, True, False, False)[:3], (-9, ["doc"], "old"))

# Tools: a "setup" that starts a "tool" in a session of its own (as the setup's supervisor
# does), which writes three files. With GR_CRASH_TOOLS the tool counts its own operations and
# stops the setup at the chosen one.
SETUP = r"""
import os, signal, subprocess, sys
stops = []
signal.signal(signal.SIGTERM, lambda *unused: stops.append("term"))
os.mkdir("setup-made")
tool = subprocess.run([sys.executable, "-c", sys.argv[1]], start_new_session=True)
with open("result", "w") as f:
    f.write(",".join(stops) + ";" + str(tool.returncode))
"""
TOOL = r"""
for name in "abc":
    with open(name, "w") as f:
        f.write(name)
"""


def tool_case(tools, tool_at, stop):
    with tempfile.TemporaryDirectory() as base:
        scope, stash = os.path.join(base, "scope"), os.path.join(base, "stash")
        os.mkdir(scope)
        os.mkdir(stash)
        counter = os.path.join(base, "tool-count")
        with open(counter, "wb") as f:
            f.write(bytes(8))
        env = dict(os.environ, LD_PRELOAD=LIBRARY, GR_CRASH_SCOPE=scope, GR_CRASH_AT="0",
                   GR_CRASH_STASH=stash, GR_CRASH_LOG=os.path.join(base, "log"),
                   GR_CRASH_TOOLS="1" if tools else "0", GR_CRASH_TOOL_COUNTER=counter,
                   GR_CRASH_TOOL_AT=str(tool_at), GR_CRASH_STOP=stop)
        env.pop("GR_CRASH_PID", None)
        code = subprocess.run([sys.executable, "-c", SETUP, TOOL], cwd=scope, env=env,
                              start_new_session=True).returncode
        names = sorted(os.listdir(scope))
        result = open(os.path.join(scope, "result")).read() if "result" in names else None
        with open(os.path.join(base, "log")) as f:
            operations = [tuple(line.split("\t")[:2]) for line in f]
        return code, names, result, operations


# Counted: the setup's mkdir and its result; the tool's three files in a sequence of its own.
code, names, result, ops = tool_case(True, 0, "kill")
expect("tools counted", (code, names, result), (0, ["a", "b", "c", "result", "setup-made"], ";0"))
expect("tools' operations", [op for op in ops if op[1].startswith("tool:")],
       [(str(n), what) for n, what in enumerate(["tool:open", "tool:write"] * 3, 1)])
expect("setup's operations", [op for op in ops if not op[1].startswith("tool:")],
       [("1", "mkdir"), ("2", "open"), ("3", "write")])
# Without GR_CRASH_TOOLS the tools count nothing.
untracked = tool_case(False, 0, "kill")[3]
expect("tools not counted", [op for op in untracked if op[1].startswith("tool:")], [])
# Killed at the tool's third operation (opening "b"): the setup and the tool end at once.
expect("tool kill", tool_case(True, 3, "kill")[:3], (-9, ["a", "setup-made"], None))
# A user's stop there: the setup gets SIGTERM and the tool goes on.
expect("tool stop", tool_case(True, 3, "term")[:3],
       (0, ["a", "b", "c", "result", "setup-made"], "term;0"))

for failure in failures:
    print("FAIL", failure)
sys.exit(1 if failures else 0)
