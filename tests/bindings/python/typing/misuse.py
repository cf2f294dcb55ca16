"""Uses of the binding that its types must refuse. Checked with mypy
--strict, whose --warn-unused-ignores fails on any line below that is
accepted, and whose error codes fail on one refused for another reason:
each line must fail with its own error."""

import kestrin_member_service as sdk
from kestrin_member_service import MemberInfo, Status


def on_text(result: str) -> None:
    print(result)


async def misuses() -> None:
    sdk.encrypt_string_rc4(42)  # type: ignore[arg-type]
    sdk.login_polling(None)  # type: ignore[arg-type]
    sdk.initial()  # type: ignore[call-arg]
    sdk.set_login_callback(on_text)  # type: ignore[arg-type]
    sdk.set_login_callback(lambda result: print(result + "!"))  # type: ignore[operator]
    machine: int = sdk.get_machine_id()  # type: ignore[assignment]
    pending: str = await sdk.login_polling_async("x")  # type: ignore[assignment]
    sdk.login_polling_async("never awaited")  # type: ignore[unused-coroutine]
    info = sdk.member_info()
    email: str = info.email  # type: ignore[assignment]
    info.raw = ""  # type: ignore[misc]
    print(Status.DB_FAILURE)  # type: ignore[attr-defined]
    MemberInfo.from_json(b"{}")  # type: ignore[arg-type]
    code: str = sdk.LOGIN_SUCCESS  # type: ignore[assignment]
    print(machine, pending, email, code)
