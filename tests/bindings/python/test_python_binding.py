"""The Python binding against the stand-in service: each case runs in a fresh
process (session_child.py) with a scenario and the stand-in's call log.
Runs the kestrin_member_service that this interpreter imports (an installed
wheel, or python/ on PYTHONPATH) with the library that it finds by itself, or
the one KESTRIN_SDK_LIBRARY names. KESTRIN_TEST_RC4_KEY_FILE, when set, names
the build's key file, against which the threads' ciphers are checked."""

import concurrent.futures
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import kestrin_member_service

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_DIR = os.path.dirname(os.path.abspath(kestrin_member_service.__file__))
PACKAGE_ROOT = os.path.dirname(PACKAGE_DIR)
CHILD = os.path.join(HERE, "session_child.py")
EXIT_HOST = os.path.join(HERE, "exit_host.py")
LIBRARY = os.environ.get("KESTRIN_SDK_LIBRARY", "")
SDK_FILE = "libDorvKestrinMemberServiceSDK.so.1"


def xor_hex(left, right):
    return bytes(a ^ b for a, b in zip(bytes.fromhex(left), bytes.fromhex(right)))


def child_environment(work, scenario=None, library=LIBRARY, python_path=PACKAGE_ROOT):
    env = dict(os.environ, PYTHONPATH=python_path, PYTHONDONTWRITEBYTECODE="1")
    for name in ["DORV_STANDIN_SCENARIO", "DORV_STANDIN_LOG", "KESTRIN_SDK_LIBRARY"]:
        env.pop(name, None)
    if library:
        env["KESTRIN_SDK_LIBRARY"] = library
    if scenario is not None:
        path = os.path.join(work, "scenario.json")
        with open(path, "w", encoding="utf-8") as out:
            json.dump(scenario, out)
        env["DORV_STANDIN_SCENARIO"] = path
    return env


class ChildRun:
    def __init__(self, case, scenario=None, library=LIBRARY, python_path=PACKAGE_ROOT, timeout=60,
                 extra_env=None):
        self.work = tempfile.mkdtemp()
        try:
            log = os.path.join(self.work, "calls.jsonl")
            env = child_environment(self.work, scenario, library, python_path)
            env.update(extra_env or {})
            env["DORV_STANDIN_LOG"] = log
            try:
                done = subprocess.run(
                    [sys.executable, CHILD, case],
                    env=env, capture_output=True, text=True, timeout=timeout,
                )
            except subprocess.TimeoutExpired as expired:
                raise AssertionError(
                    f"case {case} hung for {timeout} s:\n{expired.stdout}\n{expired.stderr}"
                ) from None
            self.exit_status = done.returncode
            self.output = done.stdout + done.stderr
            lines = [l for l in done.stdout.splitlines() if l.startswith("RESULT ")]
            self.seen = json.loads(lines[-1][len("RESULT "):]) if lines else None
            self.calls = []
            if os.path.exists(log):
                with open(log, encoding="utf-8") as calls:
                    self.calls = [json.loads(line) for line in calls if line.strip()]
        finally:
            shutil.rmtree(self.work)

    def calls_of(self, op):
        return [call["args"] for call in self.calls if call["op"] == op]


class SessionTest(unittest.TestCase):
    def run_case(self, case, scenario=None, **where):
        run = ChildRun(case, scenario, **where)
        self.assertEqual(run.exit_status, 0, run.output)
        self.assertIsNotNone(run.seen, run.output)
        return run

    def test_sample_session(self):
        run = self.run_case("sample_session")
        seen = run.seen
        self.assertEqual(
            seen["before_initial"],
            {"member_id": "", "member_info": {"Status": "GeneralError"},
             "typed_status": "GENERAL_ERROR", "set_callback": False},
        )
        self.assertIs(seen["initial"], True)
        self.assertIs(seen["internet"], True)
        self.assertEqual(seen["info_logged_out"], {"Status": "NoLogin"})
        self.assertIs(seen["set_callback"], True)
        self.assertEqual([seen["poll_started"], seen["callback_arrived"]], [True, True])
        self.assertEqual(seen["callback_results"], [2])
        self.assertEqual(seen["decoy_calls"], [])
        self.assertEqual(seen["login_seen_in_callback"], [True])
        self.assertIs(seen["is_login"], True)
        self.assertEqual(seen["member_info"]["Status"], "Success")
        self.assertEqual(seen["member_info"]["MemberInfo"]["Email"], "ada.lovelace@example.com")
        self.assertEqual(seen["member_id"], "M-100042")
        self.assertEqual(seen["machine_id"], "MACHINE-5C1E-77A0")
        self.assertIs(seen["proxy_dialog"], True)
        self.assertIs(seen["logout"], True)
        self.assertIs(seen["is_login_after_logout"], False)
        self.assertEqual(run.calls_of("MemberLogInPollingAsync")[0][0], "python-login")

    def test_cipher_is_rc4_of_the_utf8_bytes_in_uppercase_hex(self):
        cipher = self.run_case("sample_session").seen["cipher"]
        plain, ascii_text = "Grüße, 東京!", "abcdefghijklmnop"
        plain_bytes = plain.encode("utf-8")
        self.assertEqual(len(plain_bytes), len(ascii_text))
        for text, hex_text in cipher.items():
            self.assertRegex(hex_text, r"^([0-9A-F]{2})*$")
            self.assertEqual(len(hex_text), 2 * len(text.encode("utf-8")))
        # One key stream: the XOR of two cipher texts is the XOR of the plain bytes.
        self.assertEqual(
            xor_hex(cipher[plain], cipher[ascii_text]),
            bytes(a ^ b for a, b in zip(plain_bytes, ascii_text.encode("ascii"))),
        )
        self.assertEqual(cipher[""], "")

    def test_texts_cross_unchanged_both_ways(self):
        member_id = "Zoë-\U0001f600-\ud800"
        machine_id = "機械-\udfff-end"
        profile = ["token", "zoë@example.com", "Zoë", "Zoë\ud800", "O'Brien \"Z\"", "", "\x01\n"]
        run = self.run_case(
            "texts",
            {"member_id": member_id, "machine_id": machine_id, "login_info": profile},
        )
        self.assertEqual(run.seen["poll"], [True, True])
        self.assertEqual(run.seen["member_id"], member_id)
        self.assertEqual(run.seen["machine_id"], machine_id)
        info = run.seen["member_info"]["MemberInfo"]
        self.assertEqual(
            [info[key] for key in ["Email", "NickName", "FirstName", "LastName",
                                   "AvatarImageUrl", "RegisterDate"]],
            profile[1:],
        )
        typed = run.seen["typed"]
        self.assertEqual([typed["status"], typed["logged_in"], typed["same_as_member_info"]],
                         ["SUCCESS", True, True])
        self.assertEqual(list(typed["fields"].values()), profile[1:])
        # A lone surrogate goes to the service as that one unit.
        self.assertEqual(
            run.calls_of("MemberLogInPollingAsync")[0][0], "login: Zoë \U0001f600 \ud800"
        )
        # The cipher takes an encoded lone surrogate as "?".
        cipher = run.seen["cipher"]
        self.assertRegex(cipher["?"], r"^[0-9A-F]{2}$")
        self.assertEqual([cipher["\ud800"], cipher["\udfff"]], [cipher["?"]] * 2)

    def test_rejected_texts_never_reach_the_library(self):
        run = self.run_case("rejected_texts")
        self.assertEqual(
            run.seen,
            {
                "initial": True,
                "nul_in_login": ["raised", "ValueError"],
                "nul_in_cipher": ["raised", "ValueError"],
                "bytes_in_cipher": ["raised", "TypeError"],
                "none_in_login": ["raised", "TypeError"],
                "nul_in_async_login": ["raised", "ValueError"],
                "none_in_async_login": ["raised", "TypeError"],
                "uncallable_callback": ["raised", "TypeError"],
            },
        )
        self.assertEqual(run.calls_of("MemberLogInPollingAsync"), [])

    def test_trace_lines_once_from_the_first_successful_initial(self):
        run = self.run_case("trace_lines", {"login_poll_ms": 5, "startup_ms": 5})
        self.assertEqual(run.seen["poll_before_initial"], False)
        self.assertEqual(run.seen["callback_before_initial"], False)
        self.assertEqual(run.seen["initial"], [True, True])
        self.assertEqual(run.seen["polls"], [[True, True]] * 3)
        self.assertEqual(run.seen["awaited"], kestrin_member_service.LOGIN_SUCCESS)
        lines = [line for line in run.output.splitlines()
                 if line in ("GetLoginCallback", "SetLoginResultCallback", "host line before initial")]
        self.assertEqual(lines, ["host line before initial", "GetLoginCallback",
                                 "SetLoginResultCallback"])

    def test_replaced_and_cleared_callbacks(self):
        seen = self.run_case("callback_replaced").seen
        self.assertEqual(seen["first"], [])
        self.assertEqual(seen["second"], [2])
        self.assertIs(seen["cleared"], True)
        self.assertIs(seen["second_poll_started"], True)
        self.assertIs(seen["second_poll_unheard"], True)
        self.assertIs(seen["logged_in_by_second_poll"], True)


def copy_libraries(folder):
    """The SDK and its service libraries, from KESTRIN_SDK_LIBRARY's folder when
    that is set, else from inside the package."""
    source = os.path.dirname(LIBRARY) if LIBRARY else PACKAGE_DIR
    for path in glob.glob(os.path.join(source, "*.so*")):
        shutil.copy(path, folder, follow_symlinks=True)


def copy_package(site, with_libraries):
    """A copy of the package in site, with the libraries inside it or without."""
    package = os.path.join(site, "kestrin_member_service")
    shutil.copytree(PACKAGE_DIR, package, ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
    if with_libraries:
        copy_libraries(package)
    return package


class LibraryLocationTest(unittest.TestCase):
    def test_library_inside_the_package_needs_no_setting(self):
        with tempfile.TemporaryDirectory() as site:
            package = copy_package(site, with_libraries=True)
            run = ChildRun("library_beside_package", library=None, python_path=site)
            self.assertEqual(run.exit_status, 0, run.output)
            self.assertEqual(run.seen["library"], os.path.join(package, SDK_FILE))
            self.assertRegex(run.seen["cipher"], r"^[0-9A-F]{6}$")

    def test_runtime_only_install_found_by_the_system_search(self):
        with tempfile.TemporaryDirectory() as site:
            copy_package(site, with_libraries=False)
            runtime = os.path.join(site, "runtime-lib")
            os.mkdir(runtime)
            copy_libraries(runtime)
            # A runtime install has the versioned name only, no development link.
            unversioned = os.path.join(runtime, "libDorvKestrinMemberServiceSDK.so")
            if os.path.exists(unversioned):
                os.remove(unversioned)
            run = ChildRun("library_beside_package", library=None, python_path=site,
                           extra_env={"LD_LIBRARY_PATH": runtime})
            self.assertEqual(run.exit_status, 0, run.output)
            self.assertEqual(run.seen["library"], SDK_FILE)
            self.assertRegex(run.seen["cipher"], r"^[0-9A-F]{6}$")

    def test_load_failures_name_the_files_tried_and_the_setting(self):
        with tempfile.TemporaryDirectory() as site:
            package = copy_package(site, with_libraries=False)
            not_a_library = os.path.join(site, "notes.txt")
            with open(not_a_library, "w", encoding="utf-8") as out:
                out.write("not a library\n")
            missing = os.path.join(site, "no-such-dir", "libnothing.so")
            cases = [
                ("setting names no file", missing, [missing]),
                ("setting names a file that is no library", not_a_library, [not_a_library]),
                ("no setting, no library inside the package", None,
                 [os.path.join(package, SDK_FILE), repr(SDK_FILE)]),
            ]
            for name, setting, named in cases:
                with self.subTest(name):
                    run = ChildRun("missing_library", library=setting, python_path=site)
                    self.assertEqual(run.exit_status, 0, run.output)
                    message = run.seen["raised"]
                    self.assertIsNotNone(message, run.output)
                    self.assertIn("KESTRIN_SDK_LIBRARY", message)
                    for text in named:
                        self.assertIn(text, message)


class WindowsLoaderTest(unittest.TestCase):
    """The loader's own decision, as load() makes it, for Windows: the DLL by
    its full path with its folder searched for the DLLs it imports."""

    def test_windows_dll_opened_by_full_path_with_its_folder_searched(self):
        from kestrin_member_service import _loader

        dll = "DorvKestrinMemberServiceSDK.dll"
        search_own_folder = {"winmode": 0x100 | 0x1000}
        with tempfile.TemporaryDirectory() as work:
            package = os.path.join(work, "kestrin_member_service")
            elsewhere = os.path.join(work, "sdk", dll)
            for path in [os.path.join(package, dll), elsewhere]:
                os.makedirs(os.path.dirname(path), exist_ok=True)
                open(path, "wb").close()
            empty = os.path.join(work, "empty")
            os.mkdir(empty)
            cases = [
                ("inside the package", {}, package,
                 (os.path.join(package, dll), "package", search_own_folder)),
                ("named by the setting", {"KESTRIN_SDK_LIBRARY": elsewhere}, package,
                 (elsewhere, "setting", search_own_folder)),
                ("neither: the system's search", {}, empty, (dll, "system", {})),
            ]
            for name, environ, folder, expected in cases:
                with self.subTest(name):
                    self.assertEqual(tuple(_loader.load_plan("win32", environ, folder)), expected)
            # The same decision on Linux names the shared object.
            self.assertEqual(_loader.load_plan("linux", {}, empty).path, SDK_FILE)
            with self.assertRaises(kestrin_member_service.LibraryLoadError) as raised:
                _loader.load_plan("win32", {"KESTRIN_SDK_LIBRARY": os.path.join(empty, dll)},
                                  package)
            self.assertIn(dll, str(raised.exception))


# What GetMemberLoginInfo returns, with the status word the document gives.
STATUS_OF_RESULT = {
    -9: "GeneralError", -8: "ConnectionTimeout", -7: "NoInternet", -6: "GeneralError",
    -5: "GeneralError", -4: "GeneralError", -3: "NotAuth", -2: "NoLogin", -1: "GeneralError",
    0: "GeneralError", 1: "GeneralError", 2: "Success", 3: "DB_Fail", 4: "GeneralError",
    5: "GeneralError", 6: "TokenExpire", 7: "NotAuth", 8: "GeneralError",
}
PROFILE = ["Email", "NickName", "FirstName", "LastName", "AvatarImageUrl", "RegisterDate"]


class MemberInfoTest(unittest.TestCase):
    def test_typed_value_matches_the_document_for_every_result(self):
        scenarios = [(f"result {code}", {"logged_in": True, "login_info_result": code}, word)
                     for code, word in STATUS_OF_RESULT.items()]
        scenarios.append(("logged out", {"logged_in": False}, "NoLogin"))
        with concurrent.futures.ThreadPoolExecutor(min(4, os.cpu_count() or 1)) as pool:
            runs = list(pool.map(lambda row: ChildRun("member_info", row[1]), scenarios))
        self.assertEqual(
            {word for *_, word in scenarios},
            {status.value for status in kestrin_member_service.Status} - {None},
        )
        for (name, _, word), run in zip(scenarios, runs):
            with self.subTest(name):
                self.assertEqual(run.exit_status, 0, run.output)
                seen = run.seen
                document = json.loads(seen["raw"])
                self.assertEqual(document["Status"], word)
                self.assertEqual(seen["status_word"], word)
                self.assertEqual(seen["status"], kestrin_member_service.Status(word).name)
                self.assertEqual(seen["logged_in"], word == "Success")
                self.assertIs(seen["same_as_member_info"], True)
                profile = document.get("MemberInfo", {})
                self.assertEqual(list(seen["fields"].values()),
                                 [profile.get(key) for key in PROFILE])
                if word == "Success":
                    self.assertTrue(all(seen["fields"].values()), seen["fields"])
                else:
                    self.assertEqual(set(seen["fields"].values()), {None})

    def test_documents_that_are_not_member_information(self):
        from_json = kestrin_member_service.MemberInfo.from_json
        cases = [
            ("only the opening", "{\n"),
            ("empty", ""),
            ("not JSON", "Status: Success"),
            ("an array", '["Success"]'),
            ("no status", '{"MemberInfo": {}}'),
            ("a status that is no text", '{"Status": 2}'),
            ("a profile that is no object", '{"Status": "Success", "MemberInfo": "Ada"}'),
            ("a profile field that is no text",
             '{"Status": "Success", "MemberInfo": {"Email": ["ada@example.com"]}}'),
        ]
        for name, text in cases:
            with self.subTest(name):
                with self.assertRaises(kestrin_member_service.MemberInfoError) as raised:
                    from_json(text)
                self.assertIsInstance(raised.exception, ValueError)
                self.assertEqual(raised.exception.raw, text)
                self.assertIn("member information document", str(raised.exception))

    def test_unknown_status_word_and_missing_fields(self):
        Status = kestrin_member_service.Status
        unknown = kestrin_member_service.MemberInfo.from_json('{"Status":"Suspended"}')
        self.assertEqual([unknown.status, unknown.status_word, unknown.logged_in],
                         [Status.UNKNOWN, "Suspended", False])
        partial = kestrin_member_service.MemberInfo.from_json(
            '{"Status":"Success","MemberInfo":{"Email":"a@example.com","NickName":""}}')
        self.assertEqual([partial.status, partial.email, partial.nick_name, partial.first_name],
                         [Status.SUCCESS, "a@example.com", "", None])
        with self.assertRaises(AttributeError):  # frozen
            partial.email = "b@example.com"


def polls_in_call_order(run):
    return [args[0] for args in run.calls_of("MemberLogInPollingAsync")]


class AsyncTest(unittest.TestCase):
    def assert_each_awaiter_got_its_own_report(self, run, resumed):
        """Reports come in the order of the polls and the handler sees each
        before its awaiter resumes: the awaiter of the k-th poll resumes with
        at least k reports seen (fewer: it took an earlier poll's report)."""
        order = polls_in_call_order(run)
        for text, result, reports_seen in resumed:
            self.assertEqual(result, kestrin_member_service.LOGIN_SUCCESS, text)
            self.assertGreaterEqual(reports_seen, order.index(text) + 1, (text, order))

    def test_awaiters_at_once_beside_the_handler_form(self):
        run = ChildRun("async_polls", {"login_poll_ms": 100, "startup_ms": 5})
        self.assertEqual(run.exit_status, 0, run.output)
        seen = run.seen
        self.assertEqual(seen["before_initial"], "LoginPollingError")
        self.assertEqual([seen["initial"], seen["handler_form_poll"]], [True, True])
        resumed = seen["resumed"]
        awaited = [text for text in polls_in_call_order(run) if text.startswith("async ")]
        self.assertEqual(sorted(awaited), sorted(f"async {i}" for i in range(8)))
        # They resume in the order their polls were started.
        self.assertEqual([text for text, *_ in resumed], awaited)
        self.assert_each_awaiter_got_its_own_report(run, resumed)
        self.assertEqual(seen["reports"], [2] * 9)
        self.assertIn("RuntimeError: the handler failed on the first report", run.output)

    def test_gathered_awaits_reach_the_service_in_call_order(self):
        run = ChildRun("gathered_polls", {"login_poll_ms": 5, "startup_ms": 5})
        self.assertEqual(run.exit_status, 0, run.output)
        self.assertEqual(run.seen["free"], [kestrin_member_service.LOGIN_SUCCESS] * 50)
        self.assertEqual(run.seen["held"], [kestrin_member_service.LOGIN_SUCCESS] * 50)
        self.assertIs(run.seen["started_while_held"], False)
        expected = [f"{prefix} {k}" for prefix in ("free", "held") for k in range(50)]
        self.assertEqual(polls_in_call_order(run), expected)

    def test_cancelled_awaiter_drops_its_report(self):
        run = ChildRun("async_cancel", {"login_poll_ms": 150, "startup_ms": 5})
        self.assertEqual(run.exit_status, 0, run.output)
        seen = run.seen
        self.assertEqual([seen["cancelled_running"], seen["cancelled_starting"]],
                         ["cancelled", "cancelled"])
        self.assertEqual([text for text, *_ in seen["awaited"]], ["awaited 1", "awaited 2"])
        self.assert_each_awaiter_got_its_own_report(run, seen["awaited"])
        # Every poll that was started reported, to the handler.
        self.assertEqual(len(seen["reports"]), len(polls_in_call_order(run)))

    def test_report_after_its_loop_closed_is_dropped(self):
        run = ChildRun("async_loop_closed", {"login_poll_ms": 150, "startup_ms": 5})
        self.assertEqual(run.exit_status, 0, run.output)
        self.assertNotIn("Exception ignored", run.output)
        seen = run.seen
        self.assertEqual([seen["reports_after_closing"], seen["task_done"]], [2, False])
        self.assert_each_awaiter_got_its_own_report(run, seen["awaited"])


class ProcessShapesTest(unittest.TestCase):
    def test_fork_children_exit_with_their_own_status(self):
        forks = 20
        run = ChildRun("fork_children", timeout=120, extra_env={"KESTRIN_TEST_FORKS": str(forks)})
        self.assertEqual(run.exit_status, 0, run.output)
        self.assertIs(run.seen["entered"], True)
        for when in ["handler_running", "no_handler_running"]:
            with self.subTest(when):
                children = run.seen[when]
                self.assertEqual(len(children), forks)
                wrong = [child for child in children if child[0] != child[1]]
                self.assertEqual(wrong, [], "[status, expected, seconds]")
                self.assertLess(max(seconds for *_, seconds in children), 5, children)

    def test_sub_interpreter_refused_and_the_process_exits_with_its_status(self):
        runs = 10
        for order in ["session first", "session after"]:
            with self.subTest(order):
                for _ in range(runs):
                    run = ChildRun("sub_interpreter", timeout=30,
                                   extra_env={"KESTRIN_TEST_ORDER": order})
                    if run.seen and "skipped" in run.seen:
                        self.skipTest(run.seen["skipped"])
                    self.assertEqual(run.exit_status, 7, run.output)
                    self.assertEqual(run.seen["session"], [True, True])
                    self.assertIn("ImportError", run.seen["import"])
                    self.assertIn("main interpreter only", run.seen["import"])


class ThreadsTest(unittest.TestCase):
    def test_threads_and_the_handler_get_their_own_results(self):
        key_file = os.environ.get("KESTRIN_TEST_RC4_KEY_FILE", "")
        run = ChildRun(
            "threads",
            {"logged_in": True, "login_poll_ms": 1, "startup_ms": 5,
             "login_info": ["token", "t@example.com", "Thread", "T", "Test", "", "2024-01-01"]},
            timeout=120,
        )
        self.assertEqual(run.exit_status, 0, run.output)
        seen = run.seen
        self.assertIsNotNone(seen, run.output)
        self.assertEqual(seen["reference"], "rc4" if key_file else "single-threaded")
        self.assertEqual(seen["document"]["Status"], "Success")
        self.assertEqual(seen["document"]["MemberInfo"]["NickName"], "Thread")
        self.assertEqual([seen["fault_count"], seen["faults"]], [0, []])
        # The handler read while the threads ran: at least one report in between.
        self.assertGreaterEqual(seen["reports"], 1)
        self.assertEqual(seen["reports"], seen["polls"])
        self.assertEqual(seen["handler_reads"], 50 * seen["reports"])

    def test_registration_waits_for_a_running_handler_that_calls_the_binding(self):
        seen = ChildRun("register_while_handler_runs", timeout=30).seen
        self.assertIsNotNone(seen)
        self.assertIs(seen["entered"], True)
        self.assertIs(seen["replaced"], True)
        self.assertEqual(
            seen["events"],
            ["handler read Success", "handler registered: True", "handler returns",
             "host's registration returned"],
        )


# The host exits at 0.5 ms steps from 15 ms before the report is due to 15 ms
# after it, so the report meets each moment of the exit: before the exit hook,
# while it waits, during finalisation, and after the host has gone.
POLL_MS = 20
SWEEP_DELAYS_MS = [POLL_MS - 15 + 0.5 * step for step in range(60)]


def run_exit_host(delay_ms, how, scenario_dir):
    env = child_environment(scenario_dir)
    env["DORV_STANDIN_SCENARIO"] = os.path.join(scenario_dir, "scenario.json")
    try:
        done = subprocess.run(
            [sys.executable, EXIT_HOST, str(delay_ms), how],
            env=env, capture_output=True, text=True, timeout=30,
        )
    except subprocess.TimeoutExpired:
        return {"delay_ms": delay_ms, "status": "hang", "reported": False, "stderr": ""}
    return {
        "delay_ms": delay_ms,
        "status": done.returncode,
        "reported": "reported" in done.stdout.split(),
        "stderr": done.stderr[-300:],
    }


class ExitTest(unittest.TestCase):
    def test_handler_ending_the_process_while_the_exit_step_waits_for_it(self):
        # sys.exit on the service's thread ends that call only, as on any
        # thread but the main one. (os._exit there, and the host's own exits
        # at every moment of a report, are cases of the host table.)
        cases = [("handler-sys-exit:9", 3, "SystemExit: 9")]
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "scenario.json"), "w", encoding="utf-8") as out:
                json.dump({"login_poll_ms": POLL_MS, "startup_ms": 5}, out)
            for how, status, stderr in cases:
                with self.subTest(how):
                    run = run_exit_host(0, how, work)
                    self.assertEqual(run["status"], status, run["stderr"])
                    self.assertIn(stderr, run["stderr"])

    def test_host_exits_with_its_own_status_at_any_moment_of_a_report(self):
        # The host's exits with a report on its way (the script's end,
        # sys.exit, a handler registering again, sys.exit in asyncio.run) are
        # sweeps of the host table; this one's loop closes before the exit.
        cases = [
            ("sys.exit(6) after asyncio.run, the poll awaited with a timeout",
             "async-timeout:6", 6),
        ]
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "scenario.json"), "w", encoding="utf-8") as out:
                json.dump({"login_poll_ms": POLL_MS, "startup_ms": 5}, out)
            for name, how, status in cases:
                with self.subTest(name):
                    with concurrent.futures.ThreadPoolExecutor(min(4, os.cpu_count() or 1)) as pool:
                        runs = list(pool.map(
                            lambda delay: run_exit_host(delay, how, work), SWEEP_DELAYS_MS))
                    wrong = [run for run in runs if run["status"] != status or run["stderr"]]
                    self.assertEqual(
                        [], [f"{run['delay_ms']} ms: {run['status']}" for run in wrong],
                        f"{len(wrong)} of {len(runs)} runs; first stderr: "
                        + (wrong[0]["stderr"] if wrong else ""),
                    )
                    # The sweep straddles the report: some hosts heard it, some had gone.
                    heard = sum(run["reported"] for run in runs)
                    self.assertTrue(0 < heard < len(runs), f"{heard} of {len(runs)} heard it")


if __name__ == "__main__":
    unittest.main()
