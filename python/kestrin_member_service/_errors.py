"""The binding's own errors; all of them are MemberServiceError."""


class MemberServiceError(Exception):
    """Base of every error that the binding raises on its own account."""


class LibraryLoadError(MemberServiceError, OSError):
    """The SDK's library could not be found or opened. The message names every
    file tried and the setting that chooses another."""


class LoginPollingError(MemberServiceError, RuntimeError):
    """No login poll could be started (the service is not started, or this
    process is a fork() child of the one that started it)."""


class MemberInfoError(MemberServiceError, ValueError):
    """The member information document could not be read as one; `raw` holds
    the text as the library gave it."""

    def __init__(self, message: str, raw: str):
        super().__init__(message)
        self.raw = raw


for _error in (MemberServiceError, LibraryLoadError, LoginPollingError, MemberInfoError):
    _error.__module__ = "kestrin_member_service"
