"""A whole session from Python: start the service, log in by polling, read
who is logged in, encrypt a text, log out. Run with the package importable."""

import json
import threading

import kestrin_member_service as sdk

arrived = threading.Event()
results = []


def on_result(result):  # on the service's thread
    results.append(result)
    arrived.set()


def main():
    if not sdk.initial("python-sample-host"):
        raise SystemExit("Initial failed")
    sdk.set_login_callback(on_result)  # the binding keeps it alive
    sdk.login_polling("python-login")
    if not arrived.wait(10):
        raise SystemExit("no login result arrived")
    info = json.loads(sdk.get_member_info())  # {"Status": "Success", "MemberInfo": {...}}
    member_id, machine_id = sdk.get_user_member_id(), sdk.get_machine_id()
    cipher = sdk.encrypt_string_rc4("Grüße, 東京!")
    sdk.member_logout()
    print(f"login result {results[0]}, {info['Status']}, {member_id}, {machine_id}, {cipher}")


if __name__ == "__main__":
    main()
