"""A whole session from Python: start the service, log in by polling (awaited
on an asyncio loop), read who is logged in, encrypt a text, log out.
Run it with `python -m kestrin_member_service.example`."""

import asyncio

import kestrin_member_service as sdk


async def main():
    if not sdk.initial("python-sample-host"):
        raise SystemExit("Initial failed")
    # The poll's result, on this loop; LoginPollingError if none was started.
    result = await asyncio.wait_for(sdk.login_polling_async("python-login"), 10)
    if result != sdk.LOGIN_SUCCESS:
        raise SystemExit(f"login failed with result {result}")
    info = sdk.member_info()  # Status.SUCCESS, with the profile's six fields
    member_id, machine_id = sdk.get_user_member_id(), sdk.get_machine_id()
    cipher = sdk.encrypt_string_rc4("Grüße, 東京!")
    sdk.member_logout()
    print(f"login result {result}, {info.status_word}, {member_id}, {machine_id}, {cipher}")


if __name__ == "__main__":
    asyncio.run(main())
