"""The member account service SDK for Python hosts.

Each function calls the function of the same name in the SDK's C interface.
Texts go in and come out as str; a result is copied out of the library's
buffer before the next call can replace it, so it stays valid for good. On
failure a function returns the C interface's failure result (False, "", or the
"GeneralError" document); it raises only for an argument that the C interface
cannot carry, and LibraryLoadError when the library cannot be opened.

Any thread may call any function: the binding lets one call into the library
at a time, the login handler's calls included. The login handler runs on the
service's thread.
"""

import atexit
import sys
import threading
from typing import Callable, Optional

from . import _loader
from ._loader import LIBRARY_SETTING, LibraryLoadError

try:
    from ._version import __version__
except ImportError:  # the source tree; a built package carries the library's version
    __version__ = "0+source"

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
    "LibraryLoadError",
    "LoginHandler",
    "__version__",
]

LoginHandler = Callable[[int], None]

# The C interface takes one call at a time and hands text results out of
# buffers that the next call of the same function replaces. Every call into
# the library holds this lock until its result is a Python object of its own.
# Reentrant, so a signal handler on a thread that holds it cannot hang.
_calls = threading.RLock()
_library = None


def _sdk():
    global _library
    library = _library
    if library is None:
        with _calls:
            if _library is None:
                _library = _loader.load()
            library = _library
    return library


# The library speaks UTF-8; "surrogatepass" carries a lone surrogate both ways
# as its three-byte form, which the library's converter reads and writes as
# that one unit, so a text read from the service goes back to it unchanged.
def _text_in(text):
    if not isinstance(text, str):
        raise TypeError(f"expected str, got {type(text).__name__}")
    if "\0" in text:
        # The C interface would see only the part before it.
        raise ValueError("text holds a NUL character")
    return text.encode("utf-8", "surrogatepass")


def _text_out(data):
    return data.decode("utf-8", "surrogatepass")


# The login callback. The library is handed one C function, this dispatcher,
# which lives as long as the module, so no pointer the service may still call
# is ever freed; the host's callable is swapped behind it.
_login_handler: Optional[LoginHandler] = None
_inside_handler = threading.local()


def _dispatch_login_result(result):
    handler = _login_handler
    if handler is None:
        return
    depth = getattr(_inside_handler, "depth", 0)
    _inside_handler.depth = depth + 1
    try:
        # An exception here is reported by ctypes (sys.unraisablehook) and
        # goes no further: it must not unwind into the service's thread.
        handler(result)
    finally:
        _inside_handler.depth = depth


_login_dispatcher = _loader.LoginResultCallback(_dispatch_login_result)
_no_callback = _loader.LoginResultCallback()  # a null function pointer

# Registrations from host threads take this lock; the library's
# SetLoginCallback may wait in it for a running handler, which is why neither
# this lock nor _calls is ever taken by a registration from inside the
# handler (the library returns at once there).
_registration = threading.Lock()
_registrations = 0  # bumped after each call of SetLoginCallback
_registrations_lock = threading.Lock()
_dispatcher_handed_over = False
_exiting = False


def _register(library, handler):
    global _login_handler, _registrations, _dispatcher_handed_over
    previous = _login_handler
    # In place before the library can call it, so no result falls between.
    _login_handler = handler
    if _exiting:
        accepted = library.SetLoginCallback(_no_callback)
    else:
        accepted = library.SetLoginCallback(_login_dispatcher)
        _dispatcher_handed_over = _dispatcher_handed_over or accepted
    with _registrations_lock:
        _registrations += 1
    if not accepted:
        _login_handler = previous
    return accepted


def _stop_login_reports():
    """At exit, before the interpreter stops taking calls from foreign threads
    (it would end such a thread inside the service's event loop): makes the
    library call nothing of ours again, once the handler has returned."""
    global _exiting
    if _library is None or not _dispatcher_handed_over:
        return
    try:
        sys.stdout.flush()  # the host's own output before the trace lines
    except Exception:
        pass
    with _registration:
        _exiting = True
        # A handler still running may register again; repeat until none did.
        while True:
            with _registrations_lock:
                seen = _registrations
            _library.SetLoginCallback(_no_callback)
            with _registrations_lock:
                if _registrations == seen:
                    break


atexit.register(_stop_login_reports)


def initial(application: str) -> bool:
    """Starts the service for the named application and waits until it is ready.

    Returns True when the service is ready (also for a later call after a
    successful one, which starts nothing); False on failure (the service could
    not be started).
    """
    data = _text_in(application)
    library = _sdk()
    with _calls:
        return library.Initial(data)


def get_user_member_id() -> str:
    """The logged-in member's identifier; "" on failure or before initial()."""
    library = _sdk()
    with _calls:
        data = library.GetUserMemberID()
    return _text_out(data)


def is_login() -> bool:
    """The service's answer whether a member is logged in; False on failure or
    before initial()."""
    library = _sdk()
    with _calls:
        return library.IsLogin()


def member_logout() -> bool:
    """Logs the member out; the service's answer, False on failure."""
    library = _sdk()
    with _calls:
        return library.MemberLogout()


def get_machine_id() -> str:
    """The machine identifier; "" on failure or before initial()."""
    library = _sdk()
    with _calls:
        data = library.GetMachineId()
    return _text_out(data)


def get_member_info() -> str:
    """The member information document as JSON text (parse it with json.loads).

    Its "Status" says the outcome ("Success", then also "MemberInfo"; or
    "NoLogin", "NotAuth", "TokenExpire", "DB_Fail", "GeneralError",
    "NoInternet", "ConnectionTimeout"). On failure or before initial() the
    document is {"Status":"GeneralError"}.
    """
    library = _sdk()
    with _calls:
        data = library.GetMemberInfo()
    return _text_out(data)


def set_login_callback(handler: Optional[LoginHandler]) -> bool:
    """Has handler(result) called with each login poll's result (2: logged in),
    on the service's thread; None: no one is told. The binding keeps the
    handler alive. Outside the handler, returns once the previous handler is
    no longer running. Returns True; False before initial(), and then the
    previous handler stays. The library writes two trace lines to standard
    output on every call.
    """
    if handler is not None and not callable(handler):
        raise TypeError("the login callback must be callable or None")
    library = _sdk()
    if getattr(_inside_handler, "depth", 0) > 0:
        return _register(library, handler)
    with _registration:
        return _register(library, handler)


def login_polling(login_text: str) -> bool:
    """Starts a login poll; returns at once, the result reaches the login
    handler. True when a poll was started; False on failure or before
    initial() (no poll started)."""
    data = _text_in(login_text)
    library = _sdk()
    with _calls:
        return library.LoginPolling(data)


def check_internet_connection() -> bool:
    """The service's connection probe; blocks while it runs. False on failure."""
    library = _sdk()
    with _calls:
        return library.CheckInternetConnection()


def encrypt_string_rc4(text: str) -> str:
    """RC4 of the text's UTF-8 bytes under the build's key, as uppercase
    hexadecimal, two characters per byte; "" for an empty text and on failure.
    The cipher is obfuscation, not protection: a fixed key and no nonce."""
    data = _text_in(text)
    library = _sdk()
    with _calls:
        result = library.EncryptStringRC4(data)
    return _text_out(result)


def set_using_external_proxy_dialog(enabled: bool) -> bool:
    """Switches the network layer to the host's own proxy dialog; always True."""
    library = _sdk()
    with _calls:
        return library.SetUsingExternalProxyDialog(bool(enabled))
