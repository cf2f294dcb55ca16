"""The Python binding against the stand-in service: each case runs in a fresh
process (session_child.py) with a scenario and the stand-in's call log.
Needs KESTRIN_SDK_LIBRARY: the SDK library of a build or an install prefix."""

import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_ROOT = os.path.normpath(os.path.join(HERE, "..", "..", "..", "python"))
CHILD = os.path.join(HERE, "session_child.py")
LIBRARY = os.environ.get("KESTRIN_SDK_LIBRARY", "")


def xor_hex(left, right):
    return bytes(a ^ b for a, b in zip(bytes.fromhex(left), bytes.fromhex(right)))


class ChildRun:
    def __init__(self, case, scenario=None, library=LIBRARY, python_path=PACKAGE_ROOT):
        self.work = tempfile.mkdtemp()
        try:
            log = os.path.join(self.work, "calls.jsonl")
            env = dict(os.environ, PYTHONPATH=python_path, DORV_STANDIN_LOG=log)
            env.pop("DORV_STANDIN_SCENARIO", None)
            env.pop("KESTRIN_SDK_LIBRARY", None)
            if library is not None:
                env["KESTRIN_SDK_LIBRARY"] = library
            if scenario is not None:
                path = os.path.join(self.work, "scenario.json")
                with open(path, "w", encoding="utf-8") as out:
                    json.dump(scenario, out)
                env["DORV_STANDIN_SCENARIO"] = path
            done = subprocess.run(
                [sys.executable, CHILD, case], env=env, capture_output=True, text=True, timeout=60
            )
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


@unittest.skipUnless(LIBRARY, "KESTRIN_SDK_LIBRARY is not set")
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
            {"member_id": "", "member_info": {"Status": "GeneralError"}, "set_callback": False},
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
        profile = ["token", "zoë@example.com", "Zoë", "Zoë", "O'Brien \"Z\"", "", "\x01\n"]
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
        self.assertEqual(
            run.calls_of("MemberLogInPollingAsync")[0][0], "login: Zoë \U0001f600 \ud800"
        )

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
                "uncallable_callback": ["raised", "TypeError"],
            },
        )
        self.assertEqual(run.calls_of("MemberLogInPollingAsync"), [])

    def test_replaced_and_cleared_callbacks(self):
        seen = self.run_case("callback_replaced").seen
        self.assertEqual(seen["first"], [])
        self.assertEqual(seen["second"], [2])
        self.assertIs(seen["cleared"], True)
        self.assertIs(seen["second_poll_started"], True)
        self.assertIs(seen["second_poll_unheard"], True)
        self.assertIs(seen["logged_in_by_second_poll"], True)


@unittest.skipUnless(LIBRARY, "KESTRIN_SDK_LIBRARY is not set")
class LibraryLocationTest(unittest.TestCase):
    def test_library_beside_the_package(self):
        with tempfile.TemporaryDirectory() as site:
            package = os.path.join(site, "kestrin_member_service")
            shutil.copytree(os.path.join(PACKAGE_ROOT, "kestrin_member_service"), package)
            # The SDK with the service libraries it finds beside itself.
            for path in glob.glob(os.path.join(os.path.dirname(LIBRARY), "*.so*")):
                shutil.copy(path, package, follow_symlinks=True)
            run = ChildRun("library_beside_package", library=None, python_path=site)
            self.assertEqual(run.exit_status, 0, run.output)
            self.assertEqual(os.path.dirname(run.seen["library"]), package)
            self.assertRegex(run.seen["cipher"], r"^[0-9A-F]{6}$")

    def test_setting_that_names_no_file_is_reported(self):
        missing = os.path.join(tempfile.gettempdir(), "no-such-dir", "libnothing.so")
        run = ChildRun("missing_library", library=missing)
        self.assertEqual(run.exit_status, 0, run.output)
        self.assertIn("KESTRIN_SDK_LIBRARY", run.seen["raised"])
        self.assertIn(missing, run.seen["raised"])


if __name__ == "__main__":
    unittest.main()
