"""The member account service SDK for Python hosts.

Each function calls the function of the same name in the SDK's C interface.
Texts go in and come out as str; a result is copied out of the library's
buffer at once, so it stays valid for good. On failure a function returns the
C interface's failure result (False, "", or the "GeneralError" document).
Call the SDK from one thread at a time; the login callback runs on the
service's thread.
"""

import threading

from . import _loader

__all__ = [
    "initial",
    "get_user_member_id",
    "is_login",
    "member_logout",
    "get_machine_id",
    "get_member_info",
    "set_login_callback",
    "login_polling",
    "check_internet_connection",
    "encrypt_string_rc4",
    "set_using_external_proxy_dialog",
    "LIBRARY_SETTING",
]

LIBRARY_SETTING = _loader.LIBRARY_SETTING

_library = None
_library_lock = threading.Lock()


def _sdk():
    global _library
    with _library_lock:
        if _library is None:
            _library = _loader.load()
        return _library


# The library speaks UTF-8; "surrogatepass" carries a lone surrogate both ways
# exactly as the library's own converter does, so a text read from the service
# goes back to it unchanged.
def _text_in(text):
    if not isinstance(text, str):
        raise TypeError(f"expected str, got {type(text).__name__}")
    if "\0" in text:
        # The C interface would see only the part before it.
        raise ValueError("text holds a NUL character")
    return text.encode("utf-8", "surrogatepass")


def _text_out(data):
    return data.decode("utf-8", "surrogatepass")


# The library holds one C function pointer for the callback. It always points
# at this one dispatcher, which lives as long as the module, so no pointer the
# service may still call is ever freed; the host's callable is swapped behind it.
_login_handler = None


def _dispatch_login_result(result):
    handler = _login_handler
    if handler is not None:
        handler(result)


_login_dispatcher = _loader.LoginResultCallback(_dispatch_login_result)
_no_callback = _loader.LoginResultCallback()  # a null function pointer


def initial(application):
    return _sdk().Initial(_text_in(application))


def get_user_member_id():
    return _text_out(_sdk().GetUserMemberID())


def is_login():
    return _sdk().IsLogin()


def member_logout():
    return _sdk().MemberLogout()


def get_machine_id():
    return _text_out(_sdk().GetMachineId())


def get_member_info():
    """The member information document as JSON text (parse it with json.loads)."""
    return _text_out(_sdk().GetMemberInfo())


def set_login_callback(handler):
    """Has handler(result: int) called with each login poll's result, on the
    service's thread; None: no one is told. Returns the library's answer; on
    False the previous handler stays."""
    global _login_handler
    if handler is not None and not callable(handler):
        raise TypeError("the login callback must be callable or None")
    sdk = _sdk()
    previous = _login_handler
    if handler is None:
        accepted = sdk.SetLoginCallback(_no_callback)
        if accepted:
            _login_handler = None
        return accepted
    # In place before the library can call it, so no result falls between.
    _login_handler = handler
    accepted = sdk.SetLoginCallback(_login_dispatcher)
    if not accepted:
        _login_handler = previous
    return accepted


def login_polling(login_text):
    return _sdk().LoginPolling(_text_in(login_text))


def check_internet_connection():
    return _sdk().CheckInternetConnection()


def encrypt_string_rc4(text):
    return _text_out(_sdk().EncryptStringRC4(_text_in(text)))


def set_using_external_proxy_dialog(enabled):
    return _sdk().SetUsingExternalProxyDialog(bool(enabled))
