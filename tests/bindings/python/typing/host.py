"""A typed host: every function of the binding, the async form and the typed
member information, checked with mypy --strict and then run."""

import asyncio
import threading
from typing import List, Optional

import kestrin_member_service as sdk
from kestrin_member_service import LoginHandler, MemberInfo, Status


def session() -> str:
    results: List[int] = []
    arrived = threading.Event()

    def on_result(result: int) -> None:
        results.append(result)
        arrived.set()

    handler: LoginHandler = on_result
    print(sdk.LIBRARY_SETTING, sdk.__version__)
    if not sdk.initial("typed-host"):
        raise SystemExit("the member service did not start")
    connected: bool = sdk.check_internet_connection()
    proxy: bool = sdk.set_using_external_proxy_dialog(False)
    registered: bool = sdk.set_login_callback(handler)
    started: bool = sdk.login_polling("typed-login")
    arrived.wait(10)
    sdk.set_login_callback(None)
    awaited: int = asyncio.run(sdk.login_polling_async("typed-await"))
    logged_in: bool = sdk.is_login()
    member_id: str = sdk.get_user_member_id()
    machine_id: str = sdk.get_machine_id()
    document: str = sdk.get_member_info()
    info: MemberInfo = sdk.member_info()
    nick: Optional[str] = info.nick_name if info.status is Status.SUCCESS else None
    same: MemberInfo = MemberInfo.from_json(document)
    cipher: str = sdk.encrypt_string_rc4("Grüße")
    try:
        MemberInfo.from_json("not a document")
    except sdk.MemberInfoError as error:
        raw: str = error.raw
    logged_out: bool = sdk.member_logout()
    checks = [connected, proxy, registered, started, logged_in, bool(member_id), bool(machine_id),
              same == info, bool(cipher), bool(raw), logged_out, results == [sdk.LOGIN_SUCCESS]]
    return (f"py host: login result {awaited}, {info.status_word}, {nick}, "
            f"{'all true' if all(checks) else checks}")


if __name__ == "__main__":
    print(session())
