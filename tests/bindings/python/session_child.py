"""Runs one case of the Python binding's tests in a process of its own (the
service starts once per process) and prints what it saw as one JSON line.
Usage: session_child.py CASE"""

import gc
import json
import sys
import threading

import kestrin_member_service as sdk
from kestrin_member_service._loader import LoginResultCallback

WAIT_SECONDS = 10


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
        "member_id": sdk.get_user_member_id(),
        "machine_id": sdk.get_machine_id(),
        "member_info": json.loads(sdk.get_member_info()),
    }


def case_rejected_texts():
    seen = {"initial": sdk.initial("python-rejected")}
    for name, call in [
        ("nul_in_login", lambda: sdk.login_polling("a\0b")),
        ("nul_in_cipher", lambda: sdk.encrypt_string_rc4("a\0b")),
        ("bytes_in_cipher", lambda: sdk.encrypt_string_rc4(b"abc")),
        ("none_in_login", lambda: sdk.login_polling(None)),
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


if __name__ == "__main__":
    print("RESULT " + json.dumps(globals()["case_" + sys.argv[1]]()), flush=True)
