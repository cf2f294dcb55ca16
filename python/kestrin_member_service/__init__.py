"""The member account service SDK for Python hosts.

Each function calls the function of the same name in the SDK's C interface.
Texts go in and come out as str; a result is copied out of the library's
buffer before the next call can replace it, so it stays valid for good. On
failure a function returns the C interface's failure result (False, "", or the
"GeneralError" document); it raises only for an argument that the C interface
cannot carry, and LibraryLoadError when the library cannot be opened.
Beside them: login_polling_async, which an asyncio task awaits for the poll's
result, and member_info, the member information as a MemberInfo.

Any thread may call any function: the binding lets one call into the library
at a time, the login handler's calls included. The login handler runs on the
service's thread. The binding runs in the main interpreter only.
"""

import asyncio
import atexit
import collections
import ctypes
import os
import sys
import threading
import traceback
from typing import Callable, Optional


def _in_main_interpreter():
    try:
        current = ctypes.pythonapi.PyInterpreterState_Get
        main = ctypes.pythonapi.PyInterpreterState_Main
    except AttributeError:  # an interpreter without them has no sub-interpreters to tell
        return True
    current.restype = main.restype = ctypes.c_void_p
    current.argtypes = main.argtypes = []
    return current() == main()


# The library's result buffers and its callback slot are the process's, and a
# foreign thread's call into Python always enters the main interpreter, so a
# copy of the binding in a sub-interpreter could neither keep its calls apart
# from the main one's nor receive a login report safely.
if not _in_main_interpreter():
    raise ImportError(
        "kestrin_member_service runs in the main interpreter only, not in a "
        "sub-interpreter: import it and call the service from the main interpreter"
    )

from . import _loader, _texts
from ._errors import LibraryLoadError, LoginPollingError, MemberInfoError, MemberServiceError
from ._loader import LIBRARY_SETTING
from ._member_info import LOGIN_SUCCESS, MemberInfo, Status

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
    "login_polling_async",
    "member_info",
    "LOGIN_SUCCESS",
    "MemberInfo",
    "Status",
    "LIBRARY_SETTING",
    "MemberServiceError",
    "LibraryLoadError",
    "LoginPollingError",
    "MemberInfoError",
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


_text_in = _texts.text_in
_text_out = _texts.text_out
_encode = str.encode


# The login callback. The library is handed one C function, this dispatcher,
# which lives as long as the module, so no pointer the service may still call
# is ever freed; the host's callable is swapped behind it.
_login_handler: Optional[LoginHandler] = None
_inside_handler = threading.local()


class _Awaiter:
    """The asyncio future that waits for one poll's result, on its loop."""

    def __init__(self, loop, future):
        self.loop = loop
        self.future = future

    def deliver(self, result):
        try:
            self.loop.call_soon_threadsafe(_settle, self.future, result)
        except Exception:  # the loop is closed: no one awaits the result any more
            pass


def _settle(future, result):  # on the awaiter's loop
    if not future.done():  # a cancelled awaiter drops its poll's result
        future.set_result(result)


# The polls that the binding started and whose reports have not come, in the
# order in which they were started (under _calls, so in the order of the
# library's LoginPolling calls): the service reports them in that order. Each
# entry is an _Awaiter, or None for a poll of login_polling. A deque appends
# and takes from the left atomically, with no lock that a report would wait in.
_polls_out = collections.deque()


# The handler's generation: set_login_callback bumps it, and waits until no
# dispatch of an earlier generation is still calling its handler. The calls
# from outside a handler are counted apart: a call from inside a handler
# changes the handler only if none came from outside since that handler's
# dispatch began, so the host's last call wins.
_handler_state = threading.Condition(threading.Lock())
_handler_generation = 0
_outside_calls = 0
_running_generations = collections.Counter()

# True from the first to the last step of a dispatch on the service's thread.
# Its last step is this store, and nothing after it can let another thread
# run before the call is back in the library, so the exit step that reads it
# false knows that the service's thread needs the interpreter no more.
_dispatching = False


class _HandlerError:
    """What a host's sys.unraisablehook gets for a handler's exception."""

    err_msg = "Exception ignored in the login handler"

    def __init__(self, error, handler):
        self.exc_type = type(error)
        self.exc_value = error
        self.exc_traceback = error.__traceback__
        self.object = handler


def _report_handler_error(error, handler):
    """Reports what a handler raised, on the service's thread, as an
    unraisable exception; nothing of it may go into the service's thread."""
    try:
        hook = sys.unraisablehook
        if hook is not sys.__unraisablehook__:
            hook(_HandlerError(error, handler))
            return
        lines = traceback.format_exception(type(error), error, error.__traceback__)
        sys.stderr.write(f"{_HandlerError.err_msg} {handler!r}:\n" + "".join(lines))
        sys.stderr.flush()
    except BaseException:  # a closed stream, a failing hook: nothing more to do
        pass


def _dispatch_login_result(result):
    global _dispatching
    _dispatching = True
    # The poll's entry stays in _polls_out until its report is dispatched, so
    # the exit step sees a report under way as a poll out.
    try:
        awaiter = _polls_out[0]
        taken = True
    except IndexError:  # a poll that was started elsewhere in the process
        awaiter, taken = None, False
    with _handler_state:
        handler = _login_handler
        generation = _handler_generation
        _running_generations[generation] += 1
        outside_calls = _outside_calls
    depth = getattr(_inside_handler, "depth", 0)
    seen = getattr(_inside_handler, "outside_calls", None)
    _inside_handler.depth = depth + 1
    _inside_handler.outside_calls = outside_calls
    try:
        if handler is not None:
            handler(result)
    except BaseException as error:
        # Reported here, while the exit step still sees this dispatch under
        # way: reporting lets other threads run, and an interpreter that shut
        # down meanwhile would end the service's thread inside its event loop.
        _report_handler_error(error, handler)
        del error
    finally:
        _inside_handler.depth = depth
        _inside_handler.outside_calls = seen
        with _handler_state:
            _running_generations[generation] -= 1
            if not _running_generations[generation]:
                del _running_generations[generation]
                _handler_state.notify_all()
        # After the handler, so the awaiter resumes with the handler's work done.
        if awaiter is not None:
            awaiter.deliver(result)
        if taken:
            _polls_out.popleft()
        handler = awaiter = None
        _dispatching = False


# The library is handed this one dispatcher, once, when initial() succeeds;
# it lives as long as the module, so no pointer the service may still call is
# ever freed. The host's handler is swapped behind it in Python only, so the
# library writes its two trace lines once per process.
_login_dispatcher = _loader.LoginResultCallback(_dispatch_login_result)
_no_callback = _loader.LoginResultCallback()  # a null function pointer

_dispatcher_handed_over = False
_initialised = False
# True in a child made by fork() from a process that had started the service:
# the service's threads did not come along, so no report can reach the child.
_forked_from_session = False


def _hand_over_dispatcher(library):
    """Under _calls, after a successful Initial: the library calls the
    dispatcher, which matches reports to polls, from now on."""
    global _dispatcher_handed_over
    if _dispatcher_handed_over or _forked_from_session:
        return
    try:
        sys.stdout.flush()  # the host's own output before the trace lines
    except Exception:
        pass
    _dispatcher_handed_over = bool(library.SetLoginCallback(_login_dispatcher))


def _start_poll_locked(library, data, awaiter):
    """Under _calls: starts one poll whose report goes to awaiter (None: the
    handler only); False when no poll was started."""
    if _forked_from_session or not _dispatcher_handed_over:
        return False
    _polls_out.append(awaiter)
    started = library.LoginPolling(data)
    # The entry is the last one still, unless a report of a poll started
    # elsewhere in the process took it (and with it every earlier one).
    if not started and _polls_out and _polls_out[-1] is awaiter:
        _polls_out.pop()
    return started


def _start_poll(data, awaiter):
    library = _sdk()
    with _calls:
        return _start_poll_locked(library, data, awaiter)


# The awaited polls that could not start at once, because another thread's
# call held the library (initial(), check_internet_connection()), in call
# order; one starter thread starts them in that order. A later call starts at
# once only when none waits here, so every awaited poll reaches the service
# in the order of the calls.
_starts_waiting = collections.deque()
_starts_lock = threading.Lock()
_starter_running = False


def _start_poll_in_order(data, awaiter):
    """True or False when the poll was started (or not) at once; else a future
    on the awaiter's loop that gets that answer."""
    global _starter_running
    library = _sdk()
    with _starts_lock:
        if not _starts_waiting and _calls.acquire(blocking=False):
            try:
                return _start_poll_locked(library, data, awaiter)
            finally:
                _calls.release()
        answer = awaiter.loop.create_future()
        _starts_waiting.append((data, awaiter, answer))
        if not _starter_running:
            _starter_running = True
            threading.Thread(target=_start_waiting_polls, args=(library,), daemon=True,
                             name="kestrin-poll-starter").start()
    return answer


def _start_waiting_polls(library):
    global _starter_running
    while True:
        with _calls:
            with _starts_lock:
                if not _starts_waiting:
                    _starter_running = False
                    return
                data, awaiter, answer = _starts_waiting.popleft()
                started = _start_poll_locked(library, data, awaiter)
        try:
            awaiter.loop.call_soon_threadsafe(_settle, answer, started)
        except Exception:  # the loop is closed: no one awaits the answer any more
            pass


def _stop_login_reports():
    """At exit, before the interpreter stops taking calls from foreign threads
    (it would end such a thread inside the service's event loop). Reports come
    only for polls, so with none out and no report under way nothing is
    done; else the library's callback is cleared (its two trace lines are
    written then), which returns once a running dispatch has returned."""
    # _polls_out first: a dispatch sets _dispatching before it takes its poll.
    if _library is None or not _dispatcher_handed_over or not (_polls_out or _dispatching):
        return
    try:
        sys.stdout.flush()  # the host's own output before the trace lines
    except Exception:
        pass
    _library.SetLoginCallback(_no_callback)


atexit.register(_stop_login_reports)


def _after_fork_in_child():
    """fork() copies only the forking thread: a lock that another thread held
    stays held in the child, and a handler that ran in the parent never ends
    there, so the exit hook would wait for it for good. The child starts with
    free locks and no session of its own."""
    global _calls, _inside_handler, _handler_state, _starts_lock, _starter_running
    global _forked_from_session, _dispatcher_handed_over, _dispatching
    _calls = threading.RLock()
    _inside_handler = threading.local()
    _handler_state = threading.Condition(threading.Lock())
    _running_generations.clear()
    _dispatching = False
    _starts_lock = threading.Lock()
    _starts_waiting.clear()
    _starter_running = False
    _polls_out.clear()
    _forked_from_session = _forked_from_session or _initialised or _dispatcher_handed_over
    _dispatcher_handed_over = False


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_after_fork_in_child)


def initial(application: str) -> bool:
    """Starts the service for the named application and waits until it is ready.

    Returns True when the service is ready (also for a later call after a
    successful one, which starts nothing); False on failure (the service could
    not be started). The first that succeeds hands the library the binding's
    one callback, and the library writes its two trace lines
    ("GetLoginCallback", "SetLoginResultCallback") to standard output then,
    once per process.
    """
    global _initialised
    data = _text_in(application)
    library = _sdk()
    with _calls:
        started = library.Initial(data)
        if started:
            _hand_over_dispatcher(library)
    _initialised = _initialised or started
    return started


def _text_result(function):
    """A text function's result, copied out under the lock as bytes made in
    the call, then decoded. acquire() and release() rather than `with`: half
    the lock's cost."""
    calls = _calls
    calls.acquire()
    try:
        data = function()
    finally:
        calls.release()
    return data.decode("utf-8", "surrogatepass")


def get_user_member_id() -> str:
    """The logged-in member's identifier; "" on failure or before initial()."""
    return _text_result((_library if _library is not None else _sdk()).GetUserMemberID)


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
    return _text_result((_library if _library is not None else _sdk()).GetMachineId)


def get_member_info() -> str:
    """The member information document as JSON text (member_info() reads it).

    Its "Status" says the outcome ("Success", then also "MemberInfo"; or
    "NoLogin", "NotAuth", "TokenExpire", "DB_Fail", "GeneralError",
    "NoInternet", "ConnectionTimeout"). On failure or before initial() the
    document is {"Status":"GeneralError"}.
    """
    return _text_result((_library if _library is not None else _sdk()).GetMemberInfo)


def member_info() -> MemberInfo:
    """The member information document of get_member_info() as a MemberInfo:
    its status and, on Status.SUCCESS, the six profile fields. On failure or
    before initial() the status is Status.GENERAL_ERROR. Raises
    MemberInfoError, whose raw holds the text, for a text that is no such
    document."""
    return MemberInfo.from_json(get_member_info())


def set_login_callback(handler: Optional[LoginHandler]) -> bool:
    """Has handler(result) called with each login poll's result
    (LOGIN_SUCCESS, 2: logged in), on the service's thread; None: no one is
    told. The binding keeps the handler alive. Outside the handler, returns
    once the previous handler is no longer running; from inside it, at once,
    and the host's last call wins: a call from inside a handler changes
    nothing (and returns True) once a call from outside has come since that
    handler's call began, so a handler that installs itself again never
    outlives the host's set_login_callback(None).
    Returns True; False before initial() and in a fork() child of a process
    that had started the service, and then the previous handler stays. Writes
    nothing: the handler is swapped behind the binding's one callback.
    """
    global _login_handler, _handler_generation, _outside_calls
    if handler is not None and not callable(handler):
        raise TypeError("the login callback must be callable or None")
    if _forked_from_session or not _dispatcher_handed_over:
        return False
    inside = getattr(_inside_handler, "depth", 0) > 0
    with _handler_state:
        if inside:
            # The host's last call wins: one from outside since this
            # handler's dispatch began (still waiting for it or not) stands.
            if _outside_calls != _inside_handler.outside_calls:
                return True
        else:
            _outside_calls += 1
        _login_handler = handler
        _handler_generation += 1
        generation = _handler_generation
        if not inside:
            while any(earlier < generation for earlier in _running_generations):
                _handler_state.wait()
    return True


def login_polling(login_text: str) -> bool:
    """Starts a login poll; returns at once, the result reaches the login
    handler. True when a poll was started; False on failure, before initial()
    and in a fork() child of a process that had started the service (no poll
    started)."""
    return _start_poll(_text_in(login_text), None)


async def login_polling_async(login_text: str) -> int:
    """Starts a login poll and returns its result (LOGIN_SUCCESS, 2: logged
    in), on the loop that awaits it. The poll starts when the awaiting task
    first runs, so polls awaited together (asyncio.gather) reach the service
    in the order of the calls; the loop is never held up for it. The login
    handler, if one is set, gets the result too, first. Raises
    LoginPollingError when no poll could be started (before initial(), say).
    Cancelling the awaiting task leaves the poll running; its result then
    goes to the handler alone."""
    data = _text_in(login_text)
    loop = asyncio.get_running_loop()
    awaiter = _Awaiter(loop, loop.create_future())
    started = _start_poll_in_order(data, awaiter)
    if not isinstance(started, bool):
        try:
            started = await started
        except asyncio.CancelledError:
            awaiter.future.cancel()  # should the poll start yet, its result is dropped
            raise
    if not started:
        raise LoginPollingError(
            "no login poll was started: the service is not running (call initial() "
            "first and check its result)"
            + (", and this process is a fork() child of the one that started it"
               if _forked_from_session else "")
        )
    return await awaiter.future


def check_internet_connection() -> bool:
    """The service's connection probe; blocks while it runs. False on failure."""
    library = _sdk()
    with _calls:
        return library.CheckInternetConnection()


def encrypt_string_rc4(text: str) -> str:
    """RC4 of the text's UTF-8 bytes under the build's key, as uppercase
    hexadecimal, two characters per byte; "" for an empty text and on failure.
    The cipher is obfuscation, not protection: a fixed key and no nonce."""
    # The steps of _text_in written out: at 30 bytes each Python call here
    # costs as much as the library's own work.
    if type(text) is not str:
        text = _texts.exact_text(text)
    if "\0" in text:
        raise ValueError("text holds a NUL character")
    try:
        data = _encode(text)  # strict UTF-8: refuses only a surrogate
        length = 2 * len(data)
    except UnicodeEncodeError:
        data = _encode(text, "utf-8", "surrogatepass")
        length = -1  # not known: the result comes back as bytes
    library = _library if _library is not None else _sdk()
    # acquire() and release() rather than `with`: half the lock's cost.
    calls = _calls
    if length < _texts.DIRECT_FROM:
        calls.acquire()
        try:
            result = library.EncryptStringRC4(data)
        finally:
            calls.release()
        return result.decode()  # the digits are ASCII
    calls.acquire()
    try:
        address = library.encrypt_to_address(data)
        return "" if _texts.starts_empty(address) else _texts.text_at(address, length)
    finally:
        calls.release()


def set_using_external_proxy_dialog(enabled: bool) -> bool:
    """Switches the network layer to the host's own proxy dialog; always True."""
    library = _sdk()
    with _calls:
        return library.SetUsingExternalProxyDialog(bool(enabled))
