#!/usr/bin/env python3
"""mtbridge as a command-line tool: argument errors, help, --version, the
JSON of odd values, and the ends by signal (through a pseudo-terminal, as a
user's Ctrl-C comes, and by kill), each checked in the bridge file, the
login count and the demo's folder afterwards.

    cli_test.py MTBRIDGE ODD_LIBRARY LIBRARY WORKDIR
"""
import ctypes
import json
import os
import pty
import shutil
import signal
import subprocess
import sys
import threading
import time

MT, ODD, LIB, WORK = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
shutil.rmtree(WORK, ignore_errors=True)
TMP = os.path.join(WORK, "tmp")
os.makedirs(TMP)
ENV = dict(os.environ, TMPDIR=TMP)
ENV.pop("VELMORA_LIBRARY", None)
failures = []


def fail(what):
    failures.append(what)
    print("FAIL:", what)


def run(args, env=ENV, timeout=60, stdin=subprocess.DEVNULL):
    p = subprocess.run([MT] + args, env=env, capture_output=True, text=True, errors="replace",
                       timeout=timeout, stdin=stdin)
    return p.returncode, p.stdout, p.stderr


# --- bad invocations: one line naming the argument, a pointer to help, 2 ----

BAD = [
    (["frobnicate"], "mtbridge: 'frobnicate' is not a command (terminal, host, inspect, demo)", None),
    (["--frob"], "mtbridge: unknown option '--frob'", None),
    (["help", "nope"], "mtbridge: help: 'nope' is not a command", None),
    (["host", "--bogus"], "mtbridge host: unknown option '--bogus'", "host"),
    (["host", "--library"], "mtbridge host: --library needs a value", "host"),
    (["host", "buy", "EURUSD", "99999999999"],
     "mtbridge host: buy: AMOUNT '99999999999' is out of range (-2147483648 to 2147483647)", "host"),
    (["host", "buy", "EURUSD", "ten"], "buy: AMOUNT 'ten' is not a whole number", "host"),
    # The second login is refused before the first one runs: no count leaks.
    (["host", "login", "400", "--", "login", "abc"], "login: ACCOUNT 'abc' is not an account number", "host"),
    (["host", "login", "+123"], "login: ACCOUNT '+123' is not an account number", "host"),
    (["host", "login", "9" * 40], "is not an account number", "host"),
    (["host", "poll", "-1"], "poll: MS '-1' is out of range (1 to 60000)", "host"),
    (["host", "timeout", "-5"], "timeout: MS '-5' is out of range (0 to 3600000)", "host"),
    (["host", "trade", "0"], "trade: ID '0' is out of range (1 to 2147483647)", "host"),
    (["host", "stop", "1", "1e400"], "stop: PRICE '1e400' is out of range", "host"),
    (["host", "history", "EURUSD", "2026-01-05", "2026-01-04", "60"], "START must be earlier than END", "host"),
    (["host", "history", "EURUSD", "2026-01-05", "2040-01-01", "60"], "END '2040-01-01' is out of range", "host"),
    (["host", "sleep", "x"], "sleep: MS 'x' is not a whole number (0 to 86400000)", "host"),
    (["host", "--script", os.path.join(WORK, "none.txt")], "cannot read the script", "host"),
    (["inspect"], "mtbridge inspect: give either --account N or --path FILE", "inspect"),
    (["inspect", "--account", "abc"], "--account 'abc' is not an account number", "inspect"),
    (["inspect", "--account", "1", "--sample", "-3"], "--sample '-3' is out of range (0 to 60000)", "inspect"),
    (["inspect", "--account", "1", "--count"], "--count needs a value", "inspect"),
    (["demo", "--bars", "0"], "mtbridge demo: --bars '0' is out of range (1 to 100000)", "demo"),
    (["demo", "--account", "1" * 2000], "--account '1111", "demo"),
    (["demo", "extra"], "mtbridge demo: unexpected argument 'extra'", "demo"),
    (["terminal"], "mtbridge terminal: --account is required", "terminal"),
    (["terminal", "--account", "abc"], "--account 'abc' is not an account number (1 to 18 digits", "terminal"),
    (["terminal", "--account", "9" * 40], "is not an account number", "terminal"),
    (["terminal", "--account", "1" * 2000], "--account '1111", "terminal"),
    (["terminal", "--account", "+123"], "--account '+123' is not an account number", "terminal"),
    (["terminal", "--account", "0"], "--account '0' is not an account number", "terminal"),
    (["terminal", "--account", "1", "--seed", "x"], "--seed 'x' is not a whole number (0 to ", "terminal"),
    (["terminal", "--account", "1", "--seed"], "--seed needs a value (0 to ", "terminal"),
    (["terminal", "--account", "1", "--balance", "-100"], "--balance '-100' is out of range (0 to 1e+15)",
     "terminal"),
    (["terminal", "--account", "1", "--balance", "1e400"], "--balance '1e400' is out of range", "terminal"),
    (["terminal", "--account", "1", "--balance", "nan"], "--balance 'nan' is not a number", "terminal"),
    (["terminal", "--account", "1", "--tick-ms", "0"], "--tick-ms '0' is out of range (1 to 3600000)", "terminal"),
    (["terminal", "--account", "1", "--latency-ms", "1.5"], "--latency-ms '1.5' is not a whole number",
     "terminal"),
    (["terminal", "--account", "1", "--server-offset", "+25:00"],
     "--server-offset '+25:00' is not an offset (+HH:MM or -HH:MM, -23:59 to +23:59)", "terminal"),
    (["terminal", "--account", "1", "--server-offset", "+1:5"], "--server-offset '+1:5' is not an offset",
     "terminal"),
    (["terminal", "--account", "1", "--fault", "late:174"], "--fault 'late:174' is not a fault (drop:CODE",
     "terminal"),
    (["terminal", "--account", "1", "--fault", "drop:174:0"], "--fault 'drop:174:0' is not a fault", "terminal"),
    (["terminal", "--account", "1", "--flavour", "mt6"], "--flavour 'mt6' is not a flavour (mt4 or mt5)",
     "terminal"),
    (["terminal", "--account", "1", "--symbols", "EURUSD,A/B"], "--symbols: 'A/B' is not a symbol name",
     "terminal"),
    (["terminal", "--account", "1", "--frob"], "mtbridge terminal: unknown option '--frob'", "terminal"),
    (["terminal", "--account", "1", "extra"], "mtbridge terminal: unexpected argument 'extra'", "terminal"),
    # Checked before the terminal attaches: a driver waiting for the ready
    # file would otherwise wait for ever.
    (["terminal", "--account", "1", "--ready-file", os.path.join(WORK, "none", "ready")],
     "--ready-file '%s': its folder is not writable" % os.path.join(WORK, "none", "ready"), "terminal"),
    (["terminal", "--account", "1", "--ready-file", ""], "--ready-file: the file name is empty", "terminal"),
    (["terminal", "--account", "1", "--stop-file", ""], "--stop-file: the file name is empty", "terminal"),
]

for args, says, sub in BAD:
    code, out, err = run(args)
    what = "mtbridge " + " ".join(a[:30] for a in args)
    lines = err.splitlines()
    hint = "Try 'mtbridge %s--help'" % (sub + " " if sub else "")
    if code != 2:
        fail("%s: exit %d, expected 2" % (what, code))
    if len(lines) != 2 or says not in lines[0] or lines[1] != hint:
        fail("%s: stderr %r, expected a line with %r and %r" % (what, err[:300], says, hint))
    if out:
        fail("%s: wrote to stdout: %r" % (what, out[:200]))
if os.listdir(TMP):
    fail("usage errors left files behind: %s" % os.listdir(TMP))

# A library that cannot be loaded: prefixed, with the system's reason.
code, out, err = run(["host", "--library", "/etc/passwd", "time"])
if code != 3 or not err.startswith("mtbridge host: cannot load the library /etc/passwd: ") or len(err.strip()) < 60:
    fail("library error: exit %d, %r" % (code, err))

# A temporary directory that does not exist is an error for the demo, never
# a reason to run in the current folder.
here = os.path.join(WORK, "cwd")
os.makedirs(here)
p = subprocess.run([MT, "demo"], env=dict(ENV, TMPDIR=os.path.join(WORK, "none")), cwd=here,
                   capture_output=True, text=True, timeout=60)
if p.returncode != 1 or "mtbridge demo: no usable temporary directory" not in p.stderr or os.listdir(here):
    fail("demo without a temporary directory: exit %d, %r, left %s" % (p.returncode, p.stderr, os.listdir(here)))

# --- help and version on stdout ---------------------------------------------

code, out, err = run(["--help"])
if code != 0 or err or any(c not in out for c in ("terminal", "host", "inspect", "demo", "help", "exit status")):
    fail("mtbridge --help: exit %d, stdout %r, stderr %r" % (code, out[:300], err[:300]))
code, out, _ = run([])
if code != 2 or "usage: mtbridge" not in out:
    fail("mtbridge alone: exit %d" % code)
for sub, words in (("host", ["login ACCOUNT", "--json", "exit status", "143"]),
                   ("inspect", ["--watch", "exit status"]),
                   ("demo", ["--bars", "exit status", "130"]),
                   ("terminal", ["--stop-file", "--ready-file", "exit status", "141"])):
    for args in (["help", sub], [sub, "--help"]):
        code, out, err = run(args)
        if code != 0 or err or any(w not in out for w in words):
            fail("mtbridge %s: exit %d, stdout %r, stderr %r" % (" ".join(args), code, out[:200], err[:200]))
code, out, err = run(["--version"])
if code != 0 or not out.startswith("mtbridge ") or "Pellmar.dll V4.23" not in out:
    fail("mtbridge --version: exit %d, %r %r" % (code, out, err))
if os.listdir(TMP):
    fail("--version left files behind: %s" % os.listdir(TMP))

# --- every request kind's JSON stays JSON whatever the figures are ----------


def strict(line):
    def refuse(name):
        raise ValueError("non-JSON constant " + name)
    return json.loads(line, parse_constant=refuse)


SESSION = ("login 1 -- time -- subscribe EURUSD -- quote EURUSD -- account -- buy EURUSD 1 -- trade 1 "
           "-- sell 1 1 -- stop 1 1.5 -- history EURUSD 2026-01-05 2026-01-06 60 -- command 1000 "
           "-- command 281 1 2 3 4 -- command 4000 text -- command 180 hi -- poll 5 -- timeout 5 -- logout").split()
KINDS = {"login", "time", "subscribe", "quote", "account", "buy", "trade", "sell", "stop", "history", "command",
         "poll", "timeout", "logout"}
for value in ("nan", "inf", "-inf"):
    env = dict(ENV, MTBRIDGE_ODD_VALUE=value)
    code, out, err = run(["host", "--library", ODD, "--json"] + SESSION, env=env)
    seen = set()
    for line in out.splitlines():
        try:
            o = strict(line)
        except ValueError as e:
            fail("--json with %s figures: %s in %r" % (value, e, line[:200]))
            continue
        seen.add(o.get("step"))
    if not KINDS <= seen:
        fail("--json with %s figures: no record of %s (exit %d, %r)" % (value, KINDS - seen, code, err[:300]))
    if err:
        fail("--json with %s figures: stderr %r" % (value, err[:300]))
    # Readable: the figures are named as what they are, and nothing breaks.
    code, out, err = run(["host", "--library", ODD] + SESSION, env=env)
    if code not in (0, 1) or "quote EURUSD: EURUSD price=" + value not in out:
        fail("readable with %s figures: exit %d, %r %r" % (value, code, out[:300], err[:300]))

# A host handing the terminal NaN and infinities in every request kind that
# carries figures: the terminal's --json log stays JSON, the odd figures as
# null. The host is a second process calling the library's exports.
ODD_HOST = r"""
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
account, v = sys.argv[2].encode(), float(sys.argv[3])
D, P, I = ctypes.c_double, ctypes.POINTER(ctypes.c_double), ctypes.c_int32
MSG = ctypes.CFUNCTYPE(None, ctypes.c_char_p)
PROGRESS = ctypes.CFUNCTYPE(I, I)
msg, progress = MSG(lambda text: None), PROGRESS(lambda waiting: 1)
lib.BrokerOpen.argtypes = [ctypes.c_char_p, MSG, PROGRESS]
lib.BrokerLogin.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]
lib.BrokerAsset.argtypes = [ctypes.c_char_p] + [P] * 9
lib.BrokerBuy.argtypes = [ctypes.c_char_p, I, D, P]
lib.BrokerTrade.argtypes = [I, P, P, P, P]
lib.BrokerSell2.argtypes = [I, I, D, P, P, P, ctypes.POINTER(I)]
lib.BrokerStop.argtypes = [I, D]
lib.BrokerHistory2.argtypes = [ctypes.c_char_p, D, D, I, I, ctypes.c_void_p]
lib.BrokerCommand.argtypes = [I, ctypes.c_void_p]
lib.BrokerCommand.restype = D
lib.BrokerOpen(ctypes.create_string_buffer(64), msg, progress)
lib.BrokerCommand(170, 3000)
accounts = ctypes.create_string_buffer(1024)
if lib.BrokerLogin(account, b"", b"Demo", accounts) != 1:
    sys.exit("no login")
price = D()
lib.BrokerAsset(b"EURUSD", ctypes.byref(price), *([None] * 8))
lib.BrokerBuy(b"EURUSD", 1, v, ctypes.byref(price))
lib.BrokerBuy(b"EURUSD", 1, 0.0, ctypes.byref(price))
lib.BrokerStop(1, v)
lib.BrokerTrade(1, None, None, None, None)
lib.BrokerSell2(1, 1, v, None, None, None, None)
bars = ctypes.create_string_buffer(32 * 10)
lib.BrokerHistory2(b"EURUSD", v, v, 60, 10, bars)
lib.BrokerHistory2(b"EURUSD", 46000.0, v, 60, 10, bars)
for command, n in ((135, 1), (280, 5), (281, 4), (282, 3), (283, 5), (3000, 8)):
    lib.BrokerCommand(command, ctypes.cast((D * n)(*([v] * n)), ctypes.c_void_p))
lib.BrokerLogin(None, b"", b"", accounts)
"""


def start_terminal(account, *extra, stdout=None):
    ready = os.path.join(WORK, "t%s.ready" % account)
    t = subprocess.Popen([MT, "terminal", "--account", account, "--ready-file", ready,
                          "--exit-after-ms", "120000"] + list(extra), env=ENV, stdout=stdout)
    for _ in range(200):
        if os.path.exists(ready) and os.path.getsize(ready) > 0:
            return t
        time.sleep(0.05)
    fail("terminal %s did not come up" % account)
    return t


for value in ("nan", "inf", "-inf"):
    B = str(7400000 + os.getpid() % 10000)
    log = os.path.join(WORK, "odd-%s.log" % value)
    term = start_terminal(B, "--json", "--log-file", log)
    p = subprocess.run([sys.executable, "-c", ODD_HOST, LIB, B, value], env=ENV, capture_output=True,
                       text=True, timeout=120)
    term.send_signal(signal.SIGTERM)
    term.wait(20)
    if p.returncode != 0:
        fail("host with %s figures: exit %d, %r" % (value, p.returncode, p.stderr[-300:]))
    codes, nulls = set(), 0
    with open(log, "rb") as f:
        for raw in f:
            line = raw.decode("utf-8", "replace")
            try:
                o = strict(line)
            except ValueError as e:
                fail("terminal --json with %s figures: %s in %r" % (value, e, line[:200]))
                continue
            if o.get("event") == "request":
                codes.add(o.get("code"))
                nulls += (o.get("values") or []).count(None)
    # (A history with NaN dates never leaves the library.)
    if not {174, 175, 176, 178, 179} <= codes or nulls == 0:
        fail("terminal --json with %s figures: requests %s, %d null figure(s)" % (value, sorted(codes), nulls))

# --- ends by signal -----------------------------------------------------------


class Pty:
    """A program on its own pseudo-terminal, the session's foreground job:
    Ctrl-C written to the master reaches it as SIGINT."""

    def __init__(self, args, env=ENV):
        master, slave = pty.openpty()
        self.master = master
        self.p = subprocess.Popen([MT] + args, env=env, stdin=slave, stdout=slave, stderr=slave,
                                  start_new_session=True, preexec_fn=lambda: __import__("fcntl").ioctl(
                                      0, __import__("termios").TIOCSCTTY, 0))
        os.close(slave)
        self.text = b""
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                return
            if not chunk:
                return
            self.text += chunk

    def output(self):
        return self.text.decode("utf-8", "replace")

    def wait_for(self, text, seconds=20):
        end = time.time() + seconds
        while time.time() < end and text not in self.output():
            if self.p.poll() is not None:
                break
            time.sleep(0.05)
        return text in self.output()

    def ctrl_c(self):
        os.write(self.master, b"\x03")

    def finish(self, seconds=30):
        try:
            code = self.p.wait(seconds)
        except subprocess.TimeoutExpired:
            self.p.kill()
            code = "hung"
        self.reader.join(2)
        os.close(self.master)
        return code


def logins(account):
    code, out, _ = run(["inspect", "--account", account, "--json", "--sample", "0"])
    try:
        return strict(out.splitlines()[0]).get("hostLogins")
    except (ValueError, IndexError):
        return "no bridge (inspect exit %d)" % code


def bridge_file(account):
    return os.path.join(TMP, "mt4sock03%s.sys" % account)


def check_host_end(what, account, code, want, output, says):
    if code != want:
        fail("%s: exit %s, expected %d; output %r" % (what, code, want, output[-600:]))
    for s in says:
        if s not in output:
            fail("%s: output lacks %r: %r" % (what, s, output[-600:]))
    for s in ("refused", "timed out", "did not answer", "no answer"):
        if s in output:
            fail("%s: an interruption reported as %r: %r" % (what, s, output[-600:]))
    if not os.path.exists(bridge_file(account)):
        fail("%s: the terminal's bridge file is gone" % what)
    n = logins(account)
    if n != 0:
        fail("%s: the bridge still counts %s host(s) logged in" % (what, n))


A = str(7300000 + os.getpid() % 10000)
term = start_terminal(A, "--latency-ms", "3000", "--quiet")

# Ctrl-C while a buy waits for its answer: interrupted, and the order may
# still be carried out.
h = Pty(["host", "login", A, "--", "buy", "EURUSD", "10"])
if h.wait_for("logged in to account"):
    time.sleep(0.7)
    h.ctrl_c()
code = h.finish()
check_host_end("Ctrl-C during a buy", A, code, 130, h.output(),
               ["buy EURUSD 10: INTERRUPTED: interrupted by SIGINT", "the order may still be carried out",
                "ended by SIGINT, logged out"])

# SIGTERM while a history download waits, SIGHUP during a sleep.
for sig, want, steps, says in (
        (signal.SIGTERM, 143, ["history", "EURUSD", "2026-01-05", "2026-01-08", "5"], "history EURUSD"),
        (signal.SIGHUP, 129, ["sleep", "20000"], "sleep 20000: INTERRUPTED")):
    h = Pty(["host", "login", A, "--"] + steps)
    if h.wait_for("logged in to account"):
        time.sleep(0.7)
        h.p.send_signal(sig)
    code = h.finish()
    check_host_end("%s during %s" % (sig.name, steps[0]), A, code, want, h.output(),
                   [says, "INTERRUPTED: interrupted by " + sig.name, "ended by " + sig.name])

# A closed pipe: the results cannot be written, the host still logs out.
p = subprocess.Popen([MT, "host", "login", A, "--", "sleep", "1500", "--", "time", "--", "time"], env=ENV,
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
p.stdout.close()
err = p.stderr.read().decode("utf-8", "replace")
check_host_end("a closed pipe", A, p.wait(30), 141, err, ["ended by SIGPIPE"])

# A refused login after a good one does not leave the first one counted.
code, out, err = run(["host", "login", A, "--", "login", A, "--real", "--", "sleep", "200"])
if code != 1 or "login %s --real: FAILED" % A not in err:
    fail("refused second login: exit %d, %r" % (code, err))
if logins(A) != 0:
    fail("refused second login: the bridge counts %s" % logins(A))

term.send_signal(signal.SIGTERM)
term.wait(20)

# The terminal's clean ends: each detaches (the bridge file goes) and
# removes its ready file, with the status shells expect. A closed pipe is
# noticed at the next log line, which a host's login brings.
for how, want in (("ctrl-c", 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129), ("pipe", 141),
                  ("stop-file", 0)):
    C = str(7500000 + os.getpid() % 10000)
    ready, stop = os.path.join(WORK, "e%s.ready" % C), os.path.join(WORK, "e%s.stop" % C)
    args = ["terminal", "--account", C, "--ready-file", ready, "--stop-file", stop, "--exit-after-ms", "60000"]
    t = Pty(args) if how == "ctrl-c" else None
    p = t.p if t else subprocess.Popen([MT] + args, env=ENV, stdout=subprocess.PIPE)
    for _ in range(200):
        if os.path.exists(ready):
            break
        time.sleep(0.05)
    what = "terminal ended by %s" % (how.name if isinstance(how, signal.Signals) else how)
    if not os.path.exists(bridge_file(C)):
        fail("%s: no bridge file while running" % what)
    if how == "ctrl-c":
        t.ctrl_c()
    elif how == "pipe":
        p.stdout.close()
        run(["host", "login", C, "--", "sleep", "500"], timeout=30)
    elif how == "stop-file":
        open(stop, "w").close()
    else:
        p.send_signal(how)
    if t:
        code = t.finish()
    else:
        try:
            code = p.wait(30)
        except subprocess.TimeoutExpired:
            p.kill()
            code = "hung"
        if p.stdout and not p.stdout.closed:
            p.stdout.close()
    if code != want:
        fail("%s: exit %s, expected %d%s" % (what, code, want, ": " + t.output()[-400:] if t else ""))
    for path, name in ((bridge_file(C), "bridge file"), (ready, "ready file"), (stop, "stop file")):
        if os.path.exists(path):
            fail("%s: its %s is left" % (what, name))
            os.remove(path)

# The demo: Ctrl-C through its terminal, and SIGTERM to the demo alone. Its
# terminal child stops, its bridge file and the demo's folder go.


def demo_children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(x) for x in f.read().split()]
    except OSError:
        return []


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


for how in ("ctrl-c", "sigterm"):
    d = Pty(["demo", "--bars", "100000"])
    children = []
    if d.wait_for("BrokerLogin"):
        children = demo_children(d.p.pid)
        if how == "ctrl-c":
            d.ctrl_c()
        else:
            d.p.send_signal(signal.SIGTERM)
    else:
        fail("demo (%s): no login step in %r" % (how, d.output()[-500:]))
    code = d.finish()
    want = 130 if how == "ctrl-c" else 143
    if code != want:
        fail("demo (%s): exit %s, expected %d: %r" % (how, code, want, d.output()[-800:]))
    time.sleep(0.3)
    left = [n for n in os.listdir(TMP) if n.startswith("mtbridge-demo-")]
    if left:
        fail("demo (%s): its folder is left: %s" % (how, left))
    if not children:
        fail("demo (%s): no terminal child seen" % how)
    for c in children:
        if alive(c):
            fail("demo (%s): its terminal %d runs on" % (how, c))
            os.kill(c, signal.SIGKILL)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("cli: ok")
