"""Finds and loads the SDK's shared library and declares its eleven functions."""

import ctypes
import os
import sys

# Names the environment variable that, when set, gives the library's path.
LIBRARY_SETTING = "KESTRIN_SDK_LIBRARY"

# The name a runtime install has: on Linux the versioned name, which is the
# library's SONAME (the unversioned link comes only with a development install).
if sys.platform == "win32":
    LIBRARY_FILE = "DorvKestrinMemberServiceSDK.dll"
elif sys.platform == "darwin":
    LIBRARY_FILE = "libDorvKestrinMemberServiceSDK.dylib"
else:
    LIBRARY_FILE = "libDorvKestrinMemberServiceSDK.so.1"

PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))

# void (*)(int32_t): the login-result callback, called on the service's thread.
LoginResultCallback = ctypes.CFUNCTYPE(None, ctypes.c_int32)

_PROTOTYPES = {
    "Initial": (ctypes.c_bool, [ctypes.c_char_p]),
    "GetUserMemberID": (ctypes.c_char_p, []),
    "IsLogin": (ctypes.c_bool, []),
    "MemberLogout": (ctypes.c_bool, []),
    "GetMachineId": (ctypes.c_char_p, []),
    "GetMemberInfo": (ctypes.c_char_p, []),
    "SetLoginCallback": (ctypes.c_bool, [LoginResultCallback]),
    "LoginPolling": (ctypes.c_bool, [ctypes.c_char_p]),
    "CheckInternetConnection": (ctypes.c_bool, []),
    "EncryptStringRC4": (ctypes.c_char_p, [ctypes.c_char_p]),
    "SetUsingExternalProxyDialog": (ctypes.c_bool, [ctypes.c_bool]),
}


class LibraryLoadError(OSError):
    """The SDK's library could not be found or opened. The message names every
    file tried and the setting that chooses another."""


LibraryLoadError.__module__ = "kestrin_member_service"


def library_path():
    """The library that load() opens: the setting, else the one inside the
    package folder, else the versioned name for the system's own search."""
    configured = os.environ.get(LIBRARY_SETTING, "")
    if configured:
        if not os.path.isfile(configured):
            raise LibraryLoadError(
                f"{LIBRARY_SETTING} names {configured!r}, which is not a file; "
                f"set it to the path of {LIBRARY_FILE}, or unset it"
            )
        return configured
    beside = os.path.join(PACKAGE_DIR, LIBRARY_FILE)
    if os.path.isfile(beside):
        return beside
    return LIBRARY_FILE


def _open(path):
    try:
        return ctypes.CDLL(path)
    except OSError as error:
        beside = os.path.join(PACKAGE_DIR, LIBRARY_FILE)
        if os.environ.get(LIBRARY_SETTING, ""):
            tried = f"{path!r}, named by {LIBRARY_SETTING}"
        elif path == beside:
            tried = f"{path!r}, inside the package"
        else:
            tried = (
                f"{beside!r} (not there), then {path!r} through the system's library search"
            )
        raise LibraryLoadError(
            f"cannot load the member service SDK: tried {tried}: {error}. "
            f"Set {LIBRARY_SETTING} to the path of the SDK's library "
            f"(the service libraries it loads must lie beside it)"
        ) from error


def load():
    """Opens the library and declares every function's argument and result types."""
    library = _open(library_path())
    for name, (restype, argtypes) in _PROTOTYPES.items():
        function = getattr(library, name)
        function.restype = restype
        function.argtypes = argtypes
    return library
