"""Runs one case of the Python binding's tests in a process of its own (the
service starts once per process) and prints what it saw as one JSON line.
Usage: session_child.py CASE"""

import asyncio
import faulthandler
import gc
import json
import os
import sys
import threading
import time

import kestrin_member_service as sdk
from kestrin_member_service._loader import LoginResultCallback

WAIT_SECONDS = 30


class LoginResults:
    """Collects login results from the service's thread."""

    def __init__(self):
        self.results = []
        self.login_seen = []
        self.arrived = threading.Event()

    def handler(self):
        # A fresh closure that nothing but the binding keeps alive.
        def on_result(result):
            self.results.append(result)
            self.login_seen.append(sdk.is_login())
            self.arrived.set()

        return on_result


def poll_once(results, login_text="python-login"):
    results.arrived.clear()
    started = sdk.login_polling(login_text)
    return started, results.arrived.wait(WAIT_SECONDS)


def case_sample_session():
    seen = {
        "before_initial": {
            "member_id": sdk.get_user_member_id(),
            "member_info": json.loads(sdk.get_member_info()),
            "typed_status": sdk.member_info().status.name,
            "set_callback": sdk.set_login_callback(lambda result: None),
        },
        "initial": sdk.initial("python-sample-host"),
        "internet": sdk.check_internet_connection(),
        "info_logged_out": json.loads(sdk.get_member_info()),
    }
    results = LoginResults()
    seen["set_callback"] = sdk.set_login_callback(results.handler())
    gc.collect()  # the handler must survive: only the binding holds it
    # Fresh C callbacks would take the place of a freed one and so receive its call.
    decoy_calls = []
    decoys = [LoginResultCallback(decoy_calls.append) for _ in range(256)]
    seen["poll_started"], seen["callback_arrived"] = poll_once(results)
    seen["decoy_calls"] = decoy_calls
    del decoys
    seen["callback_results"] = results.results
    seen["login_seen_in_callback"] = results.login_seen
    seen["is_login"] = sdk.is_login()
    seen["member_info"] = json.loads(sdk.get_member_info())
    seen["member_id"] = sdk.get_user_member_id()
    seen["machine_id"] = sdk.get_machine_id()
    seen["cipher"] = {
        text: sdk.encrypt_string_rc4(text) for text in ["Grüße, 東京!", "abcdefghijklmnop", ""]
    }
    seen["proxy_dialog"] = sdk.set_using_external_proxy_dialog(True)
    seen["logout"] = sdk.member_logout()
    seen["is_login_after_logout"] = sdk.is_login()
    return seen


def case_texts():
    sdk.initial("python-texts")
    results = LoginResults()
    sdk.set_login_callback(results.handler())
    started, arrived = poll_once(results, "login: Zoë \U0001f600 \ud800")
    return {
        "poll": [started, arrived],
        "cipher": {
            text: sdk.encrypt_string_rc4(text) for text in ["\ud800", "?", "\udfff"]
        },
        "member_id": sdk.get_user_member_id(),
        "machine_id": sdk.get_machine_id(),
        "member_info": json.loads(sdk.get_member_info()),
        "typed": typed_member_info(),
    }


def typed_member_info():
    """The raw document and, read from the same text, the typed value."""
    raw = sdk.get_member_info()
    info = sdk.MemberInfo.from_json(raw)
    fields = {name: getattr(info, name) for name in sdk._member_info.PROFILE_KEYS}
    return {"raw": raw, "status": info.status.name, "status_word": info.status_word,
            "logged_in": info.logged_in, "fields": fields,
            "same_as_member_info": sdk.member_info() == info}


def case_member_info():
    sdk.initial("python-member-info")
    return typed_member_info()


def case_rejected_texts():
    seen = {"initial": sdk.initial("python-rejected")}
    for name, call in [
        ("nul_in_login", lambda: sdk.login_polling("a\0b")),
        ("nul_in_cipher", lambda: sdk.encrypt_string_rc4("a\0b")),
        ("bytes_in_cipher", lambda: sdk.encrypt_string_rc4(b"abc")),
        ("none_in_login", lambda: sdk.login_polling(None)),
        ("nul_in_async_login", lambda: asyncio.run(sdk.login_polling_async("a\0b"))),
        ("none_in_async_login", lambda: asyncio.run(sdk.login_polling_async(None))),
        ("uncallable_callback", lambda: sdk.set_login_callback(42)),
    ]:
        try:
            seen[name] = ["returned", call()]
        except (TypeError, ValueError) as error:
            seen[name] = ["raised", type(error).__name__]
    return seen


def case_callback_replaced():
    sdk.initial("python-callbacks")
    first, second = LoginResults(), LoginResults()
    sdk.set_login_callback(first.handler())
    sdk.set_login_callback(second.handler())
    gc.collect()
    poll_once(second)
    cleared = sdk.set_login_callback(None)
    sdk.member_logout()
    second.arrived.clear()
    started = sdk.login_polling("after-clearing")
    unheard = not second.arrived.wait(0.8)  # the stand-in reports after 200 ms
    return {
        "first": first.results,
        "second": second.results,
        "cleared": cleared,
        "second_poll_started": started,
        "second_poll_unheard": unheard,
        "logged_in_by_second_poll": sdk.is_login(),
    }


def case_library_beside_package():
    from kestrin_member_service import _loader

    return {"library": _loader.library_path(), "cipher": sdk.encrypt_string_rc4("abc")}


def case_missing_library():
    try:
        sdk.encrypt_string_rc4("abc")
    except OSError as error:
        return {"raised": str(error)}
    return {"raised": None}


def rc4_hex(key, data):
    """RC4 of data under key, as uppercase hexadecimal: the reference."""
    state = list(range(256))
    j = 0
    for i in range(256):
        j = (j + state[i] + key[i % len(key)]) & 0xFF
        state[i], state[j] = state[j], state[i]
    i = j = 0
    out = bytearray()
    for byte in data:
        i = (i + 1) & 0xFF
        j = (j + state[i]) & 0xFF
        state[i], state[j] = state[j], state[i]
        out.append(byte ^ state[(state[i] + state[j]) & 0xFF])
    return out.hex().upper()


THREADS, CALLS = 8, 400
HANDLER_READS = 50


def case_threads():
    """8 threads call the binding at once while the login handler, on the
    service's thread, reads the member information document too."""
    sdk.initial("python-threads")
    texts = [
        [f"thread {t} call {i} " + "Grüße 東京 " * (i % 7) + "x" * (i % 41) for i in range(CALLS)]
        for t in range(THREADS)
    ]
    key_file = os.environ.get("KESTRIN_TEST_RC4_KEY_FILE", "")
    if key_file:
        with open(key_file, "rb") as key_text:
            key = key_text.read().strip()
        expected = {text: rc4_hex(key, text.encode("utf-8")) for row in texts for text in row}
        reference = "rc4"
    else:  # no key at hand: one single-threaded pass sets what each text gives
        expected = {text: sdk.encrypt_string_rc4(text) for row in texts for text in row}
        reference = "single-threaded"
    document = sdk.get_member_info()
    faults = []  # (where, what): wrong results and exceptions

    def worker(t, start):
        start.wait()
        for i, text in enumerate(texts[t]):
            try:
                if i % 2:
                    got = sdk.get_member_info()
                    if got != document:
                        faults.append([f"thread {t}", f"member info {got[:60]!r}"])
                else:
                    got = sdk.encrypt_string_rc4(text)
                    if got != expected[text]:
                        faults.append([f"thread {t}", f"cipher of {text!r}: {got[:40]!r}"])
            except Exception as error:  # a decode error from a freed buffer, say
                faults.append([f"thread {t}", repr(error)])

    reports = []
    handler_reads = [0]
    reported = threading.Event()

    def on_result(result):
        for _ in range(HANDLER_READS):
            got = sdk.get_member_info()
            handler_reads[0] += 1
            if got != document:
                faults.append(["handler", f"member info {got[:60]!r}"])
        reports.append(result)
        reported.set()

    sdk.set_login_callback(on_result)
    start = threading.Barrier(THREADS + 1)
    workers = [threading.Thread(target=worker, args=(t, start)) for t in range(THREADS)]
    for thread in workers:
        thread.start()
    start.wait()
    polls = 0
    while any(thread.is_alive() for thread in workers):
        reported.clear()
        if sdk.login_polling(f"poll {polls}"):
            polls += 1
            reported.wait(WAIT_SECONDS)
    for thread in workers:
        thread.join()
    reported.wait(WAIT_SECONDS)  # the last poll's report
    return {
        "reference": reference,
        "document": json.loads(document),
        "faults": faults[:20],
        "fault_count": len(faults),
        "polls": polls,
        "reports": len(reports),
        "handler_reads": handler_reads[0],
    }


def case_register_while_handler_runs():
    """Registrations that meet a running handler: the host thread's waits for
    it, and the handler's own returns at once, even while the handler calls
    the binding."""
    sdk.initial("python-register")
    seen = {"events": []}
    entered = threading.Event()
    events = seen["events"]

    def later(result):
        events.append("later handler")

    def slow(result):
        entered.set()
        time.sleep(0.3)
        events.append("handler read " + json.loads(sdk.get_member_info())["Status"])
        events.append(f"handler registered: {sdk.set_login_callback(slow)}")
        events.append("handler returns")

    sdk.set_login_callback(slow)
    sdk.login_polling("slow")
    seen["entered"] = entered.wait(WAIT_SECONDS)
    seen["replaced"] = sdk.set_login_callback(later)
    events.append("host's registration returned")
    return seen


async def await_polls(texts, reports):
    """Awaits one poll per text at once; returns, in the order they resumed,
    each poll's text, result, and how many reports the handler had seen."""
    resumed = []

    async def poll(text):
        result = await sdk.login_polling_async(text)
        resumed.append([text, result, len(reports)])

    await asyncio.gather(*(poll(text) for text in texts))
    return resumed


def case_async_polls():
    """Awaiters at once, a poll of the handler form among them, and a handler
    that raises on the first report: every awaiter gets its own poll's
    result and the handler sees every report."""
    seen = {}
    try:
        asyncio.run(sdk.login_polling_async("before initial"))
        seen["before_initial"] = "returned"
    except sdk.LoginPollingError as error:
        seen["before_initial"] = type(error).__name__
    seen["initial"] = sdk.initial("python-async")
    reports = []

    def on_result(result):
        reports.append(result)
        if len(reports) == 1:
            raise RuntimeError("the handler failed on the first report")

    sdk.set_login_callback(on_result)

    async def session():
        first = asyncio.ensure_future(await_polls([f"async {i}" for i in range(4)], reports))
        await asyncio.sleep(0.01)
        seen["handler_form_poll"] = sdk.login_polling("handler form")
        second = await await_polls([f"async {i}" for i in range(4, 8)], reports)
        return await first + second

    seen["resumed"] = asyncio.run(session())
    seen["reports"] = reports
    return seen


def case_async_cancel():
    """Cancelled awaiters, while the poll starts and while it runs: the next
    awaiter gets its own poll's report, not theirs."""
    sdk.initial("python-async-cancel")
    reports = []
    sdk.set_login_callback(reports.append)
    seen = {}

    async def cancelled(after_s):
        task = asyncio.ensure_future(sdk.login_polling_async(f"cancelled after {after_s}"))
        await asyncio.sleep(after_s)
        task.cancel()
        try:
            await task
            return "resumed"
        except asyncio.CancelledError:
            return "cancelled"

    async def session():
        seen["cancelled_running"] = await cancelled(0.05)
        seen["awaited"] = await await_polls(["awaited 1"], reports)
        seen["cancelled_starting"] = await cancelled(0)
        await asyncio.sleep(0.05)
        seen["awaited"] += await await_polls(["awaited 2"], reports)

    asyncio.run(session())
    time.sleep(0.5)  # the last cancelled poll's report, if it was started
    seen["reports"] = reports
    return seen


def case_async_loop_closed():
    """A poll whose loop has closed before its report: the report is dropped,
    and a poll awaited on a new loop gets its own."""
    sdk.initial("python-async-closed")
    reports = []
    sdk.set_login_callback(reports.append)

    async def leave_a_poll():
        asyncio.ensure_future(sdk.login_polling_async("left behind"))
        await asyncio.sleep(0.05)  # asyncio.run cancels it then closes the loop

    asyncio.run(leave_a_poll())
    loop = asyncio.new_event_loop()
    task = loop.create_task(sdk.login_polling_async("loop closed under it"))
    loop.run_until_complete(asyncio.sleep(0.05))
    loop.close()  # the task stays pending, its loop gone
    time.sleep(0.5)
    seen = {"reports_after_closing": len(reports), "task_done": task.done()}
    seen["awaited"] = asyncio.run(await_polls(["on a new loop"], reports))
    return seen


def case_gathered_polls():
    """50 awaits gathered, then 50 more while another thread holds the library
    (so they wait for it): both rounds reach the service in call order, and
    the loop goes on meanwhile."""
    sdk.initial("python-gathered")
    seen = {}

    async def gathered(prefix):
        return await asyncio.gather(*(sdk.login_polling_async(f"{prefix} {k}") for k in range(50)))

    seen["free"] = asyncio.run(gathered("free"))
    holding, held = threading.Event(), threading.Event()

    def hold_the_library():
        with sdk._calls:  # as a long call of another thread holds it
            held.set()
            holding.wait(WAIT_SECONDS)

    holder = threading.Thread(target=hold_the_library)
    holder.start()
    held.wait(WAIT_SECONDS)

    async def while_held():
        polls = asyncio.ensure_future(gathered("held"))
        ticks = 0
        while ticks < 20:  # the loop runs while the polls wait for the library
            await asyncio.sleep(0.005)
            ticks += 1
        seen["started_while_held"] = polls.done()
        holding.set()
        return await polls

    seen["held"] = asyncio.run(while_held())
    holder.join()
    return seen


def case_trace_lines():
    """The library's two trace lines come once, from the first initial()
    that succeeds; handlers, polls and a second initial() write none."""
    seen = {"poll_before_initial": sdk.login_polling("before"),
            "callback_before_initial": sdk.set_login_callback(print)}
    print("host line before initial", flush=True)
    seen["initial"] = [sdk.initial("python-trace"), sdk.initial("python-trace")]
    results = LoginResults()
    for _ in range(3):
        sdk.set_login_callback(results.handler())
        seen.setdefault("polls", []).append(poll_once(results))
    seen["awaited"] = asyncio.run(sdk.login_polling_async("awaited"))
    sdk.set_login_callback(None)
    return seen


def case_fork_children():
    """Forks children while a login handler runs (or with none running); each
    child exits through sys.exit, with the exit hook, and its own status."""
    sdk.initial("python-fork")
    entered, release = threading.Event(), threading.Event()

    def blocking(result):
        entered.set()
        release.wait(60)

    sdk.set_login_callback(blocking)
    sdk.login_polling("fork")
    seen = {"entered": entered.wait(WAIT_SECONDS)}
    for when in ["handler_running", "no_handler_running"]:
        if when == "no_handler_running":
            release.set()
            sdk.set_login_callback(None)  # returns once the handler has
        children = []
        for index in range(int(os.environ["KESTRIN_TEST_FORKS"])):
            pid = os.fork()
            if pid == 0:
                if index % 2:
                    # The parent's session is not the child's: no handler, no poll.
                    usable = [sdk.set_login_callback(None), sdk.login_polling("in the child")]
                    if usable != [False, False]:
                        os.write(2, f"the child could use the session: {usable}\n".encode())
                        sys.exit(99)
                sys.exit(20 + index)
            children.append((pid, 20 + index, time.monotonic()))
        seen[when] = [wait_child(*child) for child in children]
    return seen


def wait_child(pid, expected, started, bound_s=10):
    """[the child's exit status or "hang", what it should be, seconds taken]"""
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        elapsed = time.monotonic() - started
        if done:
            return [os.waitstatus_to_exitcode(status), expected, round(elapsed, 3)]
        if elapsed > bound_s:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            return ["hang", expected, round(elapsed, 3)]
        time.sleep(0.005)


def sub_interpreters():
    for name in ["_interpreters", "_xxsubinterpreters"]:
        try:
            return __import__(name)
        except ImportError:
            pass
    return None


def case_sub_interpreter():
    """A sub-interpreter that imports the binding, beside a session of the
    main interpreter (begun before or after it); the process then exits with
    its own status."""
    interpreters = sub_interpreters()
    if interpreters is None:
        return {"skipped": "no sub-interpreters in this Python"}
    seen = {}
    results = LoginResults()

    def session():
        sdk.initial("python-sub-main")
        sdk.set_login_callback(results.handler())
        seen["session"] = list(poll_once(results))

    if os.environ["KESTRIN_TEST_ORDER"] == "session first":
        session()
    sub = interpreters.create()
    try:
        interpreters.run_string(sub, "import kestrin_member_service")
        seen["import"] = "imported"
    except Exception as error:  # the sub-interpreter's exception, as text
        seen["import"] = str(error)
    interpreters.destroy(sub)
    if os.environ["KESTRIN_TEST_ORDER"] == "session after":
        session()
    seen["exit_status"] = 7
    return seen


if __name__ == "__main__":
    faulthandler.enable()
    seen = globals()["case_" + sys.argv[1]]()
    print("RESULT " + json.dumps(seen), flush=True)
    sys.exit(seen.get("exit_status", 0))
