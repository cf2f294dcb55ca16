"""A host that ends while a login report may be on its way, in the two forms
that are Python's own (the others are cases of the host table).
Usage: exit_host.py DELAY_MS HOW
HOW: "async-timeout:N" (the poll awaited for DELAY_MS at most, then
sys.exit(N) once the loop has closed), "handler-sys-exit:N" (the main thread
calls sys.exit(3) while the handler runs, and the handler then calls
sys.exit(N), which ends only its own call).
The handler writes "reported" straight to standard output, an awaiter that
got the result "awaited"."""

import asyncio
import os
import sys
import threading
import time

import kestrin_member_service as sdk

delay_ms, how = float(sys.argv[1]), sys.argv[2]
form, _, status = how.partition(":")
handler_running = threading.Event()


def on_result(result):  # on the service's thread; calls back into the binding
    if form == "handler-sys-exit":
        handler_running.set()
        time.sleep(0.2)  # the main thread's exit step is waiting for it now
        sys.exit(int(status))
    sdk.get_member_info()
    sdk.is_login()
    os.write(1, b"reported\n")


async def awaited():
    await sdk.login_polling_async("exit-login")
    os.write(1, b"awaited\n")


if not sdk.initial("exit-host"):
    sys.exit(90)
sdk.set_login_callback(on_result)
if form == "handler-sys-exit":
    sdk.login_polling("exit-login")
    handler_running.wait(10)
    sys.exit(3)
try:
    asyncio.run(asyncio.wait_for(awaited(), delay_ms / 1000.0))
except asyncio.TimeoutError:
    pass
sys.exit(int(status))
