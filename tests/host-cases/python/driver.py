"""The host table's Python driver: each call of the table is the
kestrin_member_service function of that name; see tests/host-cases/README.md.

  driver.py --column COLUMN TABLE [CASE_ID ...]

Each run of a case is a child process of this script (--child ID --value V),
whose steps run in asyncio.run on the main thread, so that the awaitable
poll runs as a host's would. The parent checks what the process did."""

import asyncio
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

BINDING = "python"
CALL_NAMES = {
    "Initial": "initial",
    "GetUserMemberID": "get_user_member_id",
    "IsLogin": "is_login",
    "MemberLogout": "member_logout",
    "GetMachineId": "get_machine_id",
    "GetMemberInfo": "get_member_info",
    "LoginPolling": "login_polling",
    "CheckInternetConnection": "check_internet_connection",
    "EncryptStringRC4": "encrypt_string_rc4",
    "SetUsingExternalProxyDialog": "set_using_external_proxy_dialog",
}


class Table:
    def __init__(self, path, column):
        with open(path, encoding="utf-8") as table:
            self.data = json.load(table)
        self.column = column

    def by_column(self, mapping):
        if not isinstance(mapping, dict):
            return None
        if self.column in mapping:
            return mapping[self.column]
        return mapping.get(BINDING)

    def case(self, case_id):
        for case in self.data["cases"]:
            if case["id"] == case_id:
                return case
        return None

    def count(self, count):
        if isinstance(count, int):
            return count
        longest = self.by_column(self.data.get("longest_text"))
        if count == "longest":
            return longest
        if count == "longest+1":
            return longest + 1
        raise KeyError(f"count {count!r}")

    def text(self, value):
        """A table text as a str; KeyError for a form that Python's str cannot be."""
        if isinstance(value, str):
            return value
        if isinstance(value, dict):
            if "units" in value:
                return units_text(value["units"])
            if "repeat" in value:
                return self.text(value["repeat"]) * self.count(value["count"])
            if "concat" in value:
                return "".join(self.text(part) for part in value["concat"])
        raise KeyError(f"no str for {value!r}")


def units_text(units):
    return b"".join(unit.to_bytes(2, "little") for unit in units).decode("utf-16-le", "surrogatepass")


def is_text_spec(value):
    return isinstance(value, str) or (
        isinstance(value, dict) and any(k in value for k in ("units", "repeat", "concat", "bytes")))


def short(value):
    text = repr(value) if not isinstance(value, str) else json.dumps(value)
    return text if len(text) <= 160 else f"{text[:150]}...({len(text)} chars)"


# ------------------------------------------------------------------ child


class Child:
    def __init__(self, table, case, value):
        import kestrin_member_service as sdk

        self.sdk = sdk
        self.table = table
        self.case = case
        self.value = value
        self.lock = threading.Condition()
        self.handlers = {}
        for name, steps in (case.get("handlers") or {}).items():
            self.handlers[name] = {"steps": steps, "calls": 0, "results": [], "threads": [],
                                   "function": self.make_handler(name)}
        self.order = []
        self.events = {}
        self.labels = {}
        self.tasks = {}
        self.main_thread = threading.current_thread()
        self.returned = None

    def report(self, line):
        with self.lock:
            sys.stdout.write(f"@@ {line}\n")
            sys.stdout.flush()

    def fail(self, path, got, expect):
        self.report(f"fail {path}: got {short(got)} != expected {short(expect)}")

    def number(self, step, key, otherwise=0):
        value = step.get(key, otherwise)
        return self.value if value == "$v" else value

    # -- expectations
    def same(self, expect, got):
        """A table value against a Python value (texts as str)."""
        if is_text_spec(expect) and not isinstance(expect, (list,)):
            try:
                return isinstance(got, str) and got == self.table.text(expect)
            except KeyError:
                return False
        if isinstance(expect, list):
            return isinstance(got, list) and len(got) == len(expect) and all(
                self.same(e, g) for e, g in zip(expect, got))
        if isinstance(expect, dict):
            return isinstance(got, dict) and set(got) == set(expect) and all(
                self.same(expect[k], got[k]) for k in expect)
        return type(got) is type(expect) and got == expect

    def matches(self, expect, got):
        if isinstance(expect, dict) and not is_text_spec(expect):
            if "same_as" in expect or "not_same_as" in expect:
                label = expect.get("same_as", expect.get("not_same_as"))
                if label not in self.labels:
                    return False
                equal = self.labels[label] == got
                return equal if "same_as" in expect else not equal
            if "hex" in expect:
                digits = 2 * self.table.count(expect["hex"])
                return (isinstance(got, str) and len(got) == digits
                        and all(c in "0123456789ABCDEF" for c in got))
            if "json_has" in expect:
                try:
                    document = json.loads(got)
                except (TypeError, ValueError):
                    return False
                return isinstance(document, dict) and all(
                    key in document and self.same(want, document[key])
                    for key, want in expect["json_has"].items())
            if "error" in expect:
                return isinstance(got, Error) and got.kind == expect["error"]
            if "any_of" in expect:
                return any(self.matches(e, got) for e in expect["any_of"])
            if "at_least" in expect:
                return isinstance(got, int) and got >= expect["at_least"]
            if "at_most" in expect:
                return isinstance(got, int) and got <= expect["at_most"]
            raise KeyError(f"unknown expectation {expect!r}")
        return self.same(expect, got)

    def check(self, path, step, got):
        expect = self.table.by_column(step.get("expect_by"))
        if expect is None:
            if "expect" not in step:
                return
            expect = step["expect"]
        try:
            ok = self.matches(expect, got)
        except KeyError as unknown:
            self.report(f"fail {path}: {unknown}")
            return
        if not ok:
            self.fail(path, got, expect)

    # -- handlers
    def make_handler(self, name):
        def handler(result):
            record = self.handlers[name]
            with self.lock:
                record["calls"] += 1
                call = record["calls"]
                record["results"].append(result)
                on_main = threading.current_thread() is self.main_thread
                record["threads"].append("main" if on_main else "other")
                self.order.append(f"handler:{name}")
                self.lock.notify_all()
            self.run_sync(record["steps"], f"handler {name} call {call}", call)

        return handler

    # -- steps
    def call(self, step):
        name = step["call"]
        args = step.get("args", [])
        if name == "SetLoginCallback":
            handler = args[0]
            return self.sdk.set_login_callback(
                None if handler is None else self.handlers[handler]["function"])
        function = getattr(self.sdk, CALL_NAMES[name])
        values = [arg if isinstance(arg, bool) else self.table.text(arg) for arg in args]
        return function(*values)

    def guarded(self, function):
        try:
            return function()
        except self.sdk.LoginPollingError:
            return Error("polling")
        except (ValueError, TypeError):
            return Error("argument")
        except (OverflowError, MemoryError):
            return Error("range")

    def run_sync(self, steps, where, call_number=0):
        """Steps on a thread of the service's or of the host's own."""
        for index, step in enumerate(steps):
            if "on" in step and call_number and call_number not in step["on"]:
                continue
            path = f"{where} step {index + 1}"
            if step.get("do") == "raise":
                raise RuntimeError("the case's handler fails here")
            if step.get("do") == "exit":
                sys.stdout.flush()
                os._exit(self.number(step, "status"))  # sys.exit would end this thread only
            self.step(step, path)

    def step(self, step, path):
        """One step that is not an await; returns True when it was handled."""
        action = step.get("do")
        if "call" in step:
            if step["call"] == "LoginPollingAsync":
                return False
            try:
                got = self.guarded(lambda: self.call(step))
            except KeyError as unknown:
                self.report(f"fail {path}: unknown step {unknown}")
                return True
            self.check(path, step, got)
            if "label" in step:
                self.labels[step["label"]] = got
        elif action == "sleep":
            seconds = (self.number(step, "us") / 1e6 if "us" in step
                       else self.number(step, "ms") / 1e3)
            time.sleep(seconds)
        elif action == "wait_calls":
            record = self.handlers[step["handler"]]
            with self.lock:
                reached = self.lock.wait_for(lambda: record["calls"] >= step["count"],
                                             self.number(step, "ms", 10000) / 1e3)
            self.check(path, step, reached)
        elif action in ("calls", "results", "threads"):
            record = self.handlers[step["handler"]]
            with self.lock:
                got = record[action] if action != "calls" else record["calls"]
                got = list(got) if isinstance(got, list) else got
            self.check(path, step, got)
        elif action == "order":
            with self.lock:
                got = list(self.order)
            self.check(path, step, got)
        elif action == "signal":
            with self.lock:
                self.events[step["event"]] = True
                self.lock.notify_all()
        elif action == "wait":
            with self.lock:
                got = self.lock.wait_for(lambda: self.events.get(step["event"], False),
                                         self.number(step, "ms", 10000) / 1e3)
            self.check(path, step, got)
        elif action == "thread":
            thread = threading.Thread(target=self.run_sync, args=(step["steps"], "thread"),
                                      daemon=True)
            thread.start()
            if step.get("join", True):
                thread.join()
        elif action in ("await", "cancel", "exit"):
            return False
        else:
            self.report(f"fail {path}: unknown step {action!r}")
        return True

    async def run_host(self):
        for index, step in enumerate(self.case["steps"]):
            path = f"host step {index + 1}"
            if self.step(step, path):
                continue
            action = step.get("do")
            if step.get("call") == "LoginPollingAsync":
                text = self.table.text(step["args"][0])
                self.tasks[step["label"]] = asyncio.ensure_future(
                    self.sdk.login_polling_async(text))
                await asyncio.sleep(0)  # the poll starts when its task first runs
            elif action == "cancel":
                self.tasks[step["label"]].cancel()
            elif action == "await":
                label = step["label"]
                try:
                    got = await asyncio.wait_for(asyncio.shield(self.tasks[label]),
                                                 self.number(step, "ms", 10000) / 1e3)
                    with self.lock:
                        self.order.append(f"await:{label}")
                except asyncio.CancelledError:
                    got = Error("cancelled")
                except asyncio.TimeoutError:
                    got = Error("timeout")
                except self.sdk.LoginPollingError:
                    got = Error("polling")
                self.check(path, step, got)
            elif action == "exit":
                status = self.number(step, "status")
                if step.get("how") == "return":
                    self.returned = status
                    return
                sys.stdout.flush()
                sys.exit(status)

    def main(self):
        asyncio.run(self.run_host())
        self.report("end")
        if self.returned:
            raise SystemExit(self.returned)


class Error:
    def __init__(self, kind):
        self.kind = kind

    def __repr__(self):
        return f"error {self.kind}"


# ----------------------------------------------------------------- parent


def write_scenario(value):
    """The scenario as JSON, {"units": [...]} objects as strings of those units."""
    def plain(item):
        if isinstance(item, dict):
            if set(item) == {"units"}:
                return units_text(item["units"])
            return {key: plain(value) for key, value in item.items()}
        if isinstance(item, list):
            return [plain(value) for value in item]
        return item

    return json.dumps(plain(value), ensure_ascii=True)


def run_child(table, case, value, within_ms):
    work = tempfile.mkdtemp(prefix="host-table-")
    try:
        env = dict(os.environ)
        env.pop("DORV_STANDIN_SCENARIO", None)
        log = os.path.join(work, "calls.jsonl")
        env["DORV_STANDIN_LOG"] = log
        if "scenario" in case:
            path = os.path.join(work, "scenario.json")
            with open(path, "w", encoding="ascii") as out:
                out.write(write_scenario(case["scenario"]))
            env["DORV_STANDIN_SCENARIO"] = path
        command = [sys.executable, os.path.abspath(__file__), "--column", table.column,
                   table.path, "--child", case["id"], "--value", str(value)]
        try:
            done = subprocess.run(command, env=env, capture_output=True, timeout=within_ms / 1e3)
            run = {"status": done.returncode, "out": done.stdout, "err": done.stderr, "hung": False}
        except subprocess.TimeoutExpired as expired:
            run = {"status": None, "out": expired.stdout or b"", "err": expired.stderr or b"",
                   "hung": True}
        run["log"] = []
        if os.path.exists(log):
            with open(log, encoding="utf-8", errors="surrogatepass") as lines:
                for line in lines:
                    try:
                        entry = json.loads(line)
                    except ValueError:
                        continue
                    if entry.get("op") not in ("Start", "IsStartingUp"):
                        run["log"].append(entry)
        return run
    finally:
        shutil.rmtree(work)


class Checker:
    """A run's process-level expectations."""

    def __init__(self, table, case):
        self.table = table
        self.case = case
        self.expect = dict(case.get("expect") or {})
        self.expect.update(table.by_column(case.get("expect_by")) or {})
        self.values = Child.__new__(Child)  # only its comparisons are used
        self.values.table = table
        self.values.labels = {}

    def exits(self):
        def any_exit(steps):
            return any(s.get("do") in ("exit", "thread") for s in steps)
        return any_exit(self.case["steps"]) or any(
            any_exit(steps) for steps in (self.case.get("handlers") or {}).values())

    def text_in(self, stream, spec):
        return self.table.text(spec) in stream

    def stream(self, name, text, expect, why):
        if not expect:
            return
        for spec in expect.get("has", []):
            if not self.text_in(text, spec):
                why.append(f"{name} lacks {short(spec)}")
        for spec in expect.get("lacks", []):
            if self.text_in(text, spec):
                why.append(f"{name} has {short(spec)}")
        if expect.get("empty") and text:
            why.append(f"{name} is not empty")

    def line_matches(self, want, line):
        if want.get("op") != line.get("op"):
            return False
        args = want.get("args")
        if args is None:
            return True
        got = line.get("args", [])
        return len(got) >= len(args) and all(
            self.values.same(a, g) for a, g in zip(args, got))

    def log(self, lines, expect, why):
        if not expect:
            return
        for key in ("exact", "starts"):
            if key in expect:
                want = expect[key]
                ok = (len(lines) == len(want)) if key == "exact" else len(lines) >= len(want)
                ok = ok and all(self.line_matches(w, l) for w, l in zip(want, lines))
                if not ok:
                    why.append(f"the call log is not {'exactly' if key == 'exact' else 'begun by'}"
                               f" the case's: {short(lines)}")
        if "contains" in expect:
            want, found = expect["contains"], 0
            for line in lines:
                if found < len(want) and self.line_matches(want[found], line):
                    found += 1
            if found < len(want):
                why.append(f"the call log lacks line {found + 1} of the case's: "
                           f"{short(want[found])}")
        for op in expect.get("lacks_ops", []):
            if any(line.get("op") == op for line in lines):
                why.append(f"the call log has {op}")

    def check(self, run):
        why = []
        status = run["status"]
        if run["hung"]:
            why.append("hung (killed after the bound)")
        elif status < 0:
            why.append(f"ended by signal {-status}")
        elif not self.values.matches(self.expect.get("exit", 0), status):
            why.append(f"exit status {status}")
        out = run["out"].decode("utf-8", "replace")
        err = run["err"].decode("utf-8", "replace")
        other, ended = [], False
        for line in out.splitlines():
            if line.startswith("@@ "):
                if line == "@@ end":
                    ended = True
                else:
                    why.append(line[3:])
            else:
                other.append(line)
        if not ended and not self.exits() and not run["hung"]:
            why.append("the steps did not run to their end")
        self.stream("standard error", err, self.expect.get("stderr"), why)
        self.stream("standard output", "\n".join(other), self.expect.get("stdout"), why)
        self.log(run["log"], self.expect.get("log"), why)
        if why and err:
            why.append("stderr: " + err[-300:].replace("\n", "|"))
        return "; ".join(why)


def run_case(table, case, seed):
    mark = table.by_column(case.get("marks"))
    if mark is not None:
        print(f"CASE {case['id']}: marked {mark}", flush=True)
        return True
    checker = Checker(table, case)
    within_ms = checker.expect.get("within_ms", 20000)
    sweep = case.get("sweep")
    runs = sweep["runs"] if sweep else 1
    for i in range(runs):
        value = 0
        if sweep and "from" in sweep:
            low, high = sweep["from"], sweep["to"]
            span = high - low + 1
            value = low + (seed + (i * span) // runs) % span
        why = checker.check(run_child(table, case, value, within_ms))
        if why:
            if sweep:
                print(f"CASE {case['id']}: failed run {i} (v={value}, seed {seed}): {why}",
                      flush=True)
            else:
                print(f"CASE {case['id']}: failed {why}", flush=True)
            return False
    if sweep:
        print(f"CASE {case['id']}: passed (seed {seed}, {runs} runs)", flush=True)
    else:
        print(f"CASE {case['id']}: passed", flush=True)
    return True


def main(argv):
    column, child, value, rest = None, None, 0, []
    args = iter(argv)
    for arg in args:
        if arg == "--column":
            column = next(args)
        elif arg == "--child":
            child = next(args)
        elif arg == "--value":
            value = int(next(args))
        else:
            rest.append(arg)
    if column is None or not rest:
        print("usage: driver.py --column COLUMN TABLE [CASE_ID ...]", file=sys.stderr)
        return 2
    try:
        table = Table(rest[0], column)
    except (OSError, ValueError) as error:
        print(f"{rest[0]}: cannot read the table ({error})", file=sys.stderr)
        return 2
    table.path = os.path.abspath(rest[0])
    if child is not None:
        Child(table, table.case(child), value).main()
        return 0
    seed_text = os.environ.get("KESTRIN_CASE_SEED", "")
    seed = int(seed_text) if seed_text else int(time.time()) % 2147483647
    print(f"host-table driver {column}: seed {seed}", flush=True)
    failed = 0
    cases = table.data["cases"] if len(rest) == 1 else [table.case(i) for i in rest[1:]]
    for index, case in enumerate(cases):
        if case is None:
            print(f"CASE {rest[1 + index]}: failed no such case", flush=True)
            failed += 1
        elif not run_case(table, case, seed):
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
