"""A host that ends while a login report may be on its way.
Usage: exit_host.py DELAY_MS HOW
HOW: "end" (the script's end), "exit:N" (sys.exit(N)), or "reregister:N"
(sys.exit(N), with a handler that registers itself again on every report).
The handler writes "reported" straight to standard output."""

import os
import sys
import time

import kestrin_member_service as sdk

delay_ms, how = float(sys.argv[1]), sys.argv[2]


def on_result(result):  # on the service's thread; calls back into the binding
    sdk.get_member_info()
    sdk.is_login()
    if how.startswith("reregister:"):
        sdk.set_login_callback(on_result)
    os.write(1, b"reported\n")


if not sdk.initial("exit-host"):
    sys.exit(90)
sdk.set_login_callback(on_result)
sdk.login_polling("exit-login")
time.sleep(delay_ms / 1000.0)
if how != "end":
    sys.exit(int(how.split(":")[1]))
