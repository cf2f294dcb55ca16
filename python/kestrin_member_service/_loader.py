"""Finds and loads the SDK's shared library and declares its eleven functions."""

import ctypes
import os
import sys
from typing import Dict, Mapping, NamedTuple

from ._errors import LibraryLoadError

# Names the environment variable that, when set, gives the library's path.
LIBRARY_SETTING = "KESTRIN_SDK_LIBRARY"

# LoadLibraryExW flags: the folder of the DLL being loaded is searched for the
# DLLs it imports (the service DLLs, Qt5Core.dll, the compiler's runtime
# DLLs), then the application's folder, System32 and the folders added by
# os.add_dll_directory. Needs a full path.
LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR = 0x00000100
LOAD_LIBRARY_SEARCH_DEFAULT_DIRS = 0x00001000
WINDOWS_LOAD_FLAGS = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS


def library_file(platform: str = sys.platform) -> str:
    """The name a runtime install gives the SDK's library on the platform: on
    Linux the versioned name, which is the library's SONAME (the unversioned
    link comes only with a development install)."""
    if platform == "win32":
        return "DorvKestrinMemberServiceSDK.dll"
    if platform == "darwin":
        return "libDorvKestrinMemberServiceSDK.dylib"
    return "libDorvKestrinMemberServiceSDK.so.1"


LIBRARY_FILE = library_file()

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


class LoadPlan(NamedTuple):
    """What load() opens and how."""

    path: str  # a file's path, or the bare name for the system's own search
    source: str  # "setting", "package" or "system"
    options: Dict[str, int]  # keyword arguments of ctypes.CDLL


def load_plan(platform: str = sys.platform, environ: Mapping[str, str] = os.environ,
              package_dir: str = PACKAGE_DIR) -> LoadPlan:
    """The library that load() opens: the setting, else the one inside the
    package folder, else the platform's name for the system's own search.
    On Windows a file is opened by its full path, with its folder searched for
    the DLLs it imports."""
    name = library_file(platform)
    windows = platform == "win32"
    file_options = {"winmode": WINDOWS_LOAD_FLAGS} if windows else {}
    configured = environ.get(LIBRARY_SETTING, "")
    if configured:
        if not os.path.isfile(configured):
            raise LibraryLoadError(
                f"{LIBRARY_SETTING} names {configured!r}, which is not a file; "
                f"set it to the path of {name}, or unset it"
            )
        return LoadPlan(os.path.abspath(configured) if windows else configured, "setting",
                        file_options)
    beside = os.path.join(package_dir, name)
    if os.path.isfile(beside):
        return LoadPlan(beside, "package", file_options)
    return LoadPlan(name, "system", {})


def library_path() -> str:
    """The library that load() opens (see load_plan)."""
    return load_plan().path


def _open(plan, platform=sys.platform):
    try:
        return ctypes.CDLL(plan.path, **plan.options)
    except OSError as error:
        beside = os.path.join(PACKAGE_DIR, library_file(platform))
        if plan.source == "setting":
            tried = f"{plan.path!r}, named by {LIBRARY_SETTING}"
        elif plan.source == "package":
            tried = f"{plan.path!r}, inside the package"
        else:
            tried = (
                f"{beside!r} (not there), then {plan.path!r} through the system's library search"
            )
        needed = ("the service DLLs, Qt5Core.dll and the runtime DLLs it loads"
                  if platform == "win32" else "the service libraries it loads")
        raise LibraryLoadError(
            f"cannot load the member service SDK: tried {tried}: {error}. "
            f"Set {LIBRARY_SETTING} to the path of the SDK's library "
            f"({needed} must lie beside it)"
        ) from error


# EncryptStringRC4 once more, its result as the address, for a long result
# whose length is known and which is decoded in place.
_EncryptToAddress = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_char_p)


def load():
    """Opens the library and declares every function's argument and result
    types; `encrypt_to_address` is EncryptStringRC4 returning the address."""
    library = _open(load_plan())
    for name, (restype, argtypes) in _PROTOTYPES.items():
        function = getattr(library, name)
        function.restype = restype
        function.argtypes = argtypes
    library.encrypt_to_address = _EncryptToAddress(("EncryptStringRC4", library))
    return library
