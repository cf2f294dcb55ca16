"""A host that ends while a login report may be on its way.
Usage: exit_host.py DELAY_MS HOW
HOW: "end" (the script's end), "exit:N" (sys.exit(N)), "reregister:N"
(sys.exit(N), with a handler that registers itself again on every report),
"async-exit:N" (sys.exit(N) inside asyncio.run while a task awaits the poll),
"async-timeout:N" (the poll awaited for DELAY_MS at most, then sys.exit(N)
once the loop has closed), "handler-os-exit:N" and "handler-sys-exit:N" (the
main thread calls sys.exit(3) while the handler runs, and the handler then
calls os._exit(N) or sys.exit(N)).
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
    if form.startswith("handler-"):
        handler_running.set()
        time.sleep(0.2)  # the main thread's exit step is waiting for it now
        if form == "handler-os-exit":
            os._exit(int(status))
        sys.exit(int(status))
    sdk.get_member_info()
    sdk.is_login()
    if form == "reregister":
        sdk.set_login_callback(on_result)
    os.write(1, b"reported\n")


async def awaited():
    await sdk.login_polling_async("exit-login")
    os.write(1, b"awaited\n")


async def exit_while_awaiting():
    asyncio.ensure_future(awaited())
    await asyncio.sleep(delay_ms / 1000.0)
    sys.exit(int(status))


if not sdk.initial("exit-host"):
    sys.exit(90)
sdk.set_login_callback(on_result)
if form == "async-exit":
    asyncio.run(exit_while_awaiting())
elif form.startswith("handler-"):
    sdk.login_polling("exit-login")
    handler_running.wait(10)
    sys.exit(3)
elif form == "async-timeout":
    try:
        asyncio.run(asyncio.wait_for(awaited(), delay_ms / 1000.0))
    except asyncio.TimeoutError:
        pass
    sys.exit(int(status))
else:
    sdk.login_polling("exit-login")
    time.sleep(delay_ms / 1000.0)
    if form != "end":
        sys.exit(int(status))
