"""Finds and loads the SDK's shared library and declares its eleven functions."""

import ctypes
import os
import sys

# Names the environment variable that, when set, gives the library's path.
LIBRARY_SETTING = "KESTRIN_SDK_LIBRARY"

if sys.platform == "win32":
    LIBRARY_FILE = "DorvKestrinMemberServiceSDK.dll"
elif sys.platform == "darwin":
    LIBRARY_FILE = "libDorvKestrinMemberServiceSDK.dylib"
else:
    LIBRARY_FILE = "libDorvKestrinMemberServiceSDK.so"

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


def library_path():
    """The library that load() opens: the setting, else the one beside the package,
    else the bare name for the system's own search."""
    configured = os.environ.get(LIBRARY_SETTING, "")
    if configured:
        if not os.path.isfile(configured):
            raise OSError(f"{LIBRARY_SETTING} names {configured!r}, which is not a file")
        return configured
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_FILE)
    if os.path.isfile(beside):
        return beside
    return LIBRARY_FILE


def load():
    """Opens the library and declares every function's argument and result types."""
    library = ctypes.CDLL(library_path())
    for name, (restype, argtypes) in _PROTOTYPES.items():
        function = getattr(library, name)
        function.restype = restype
        function.argtypes = argtypes
    return library
