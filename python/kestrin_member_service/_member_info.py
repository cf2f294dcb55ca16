"""The member information document as a typed value."""

import enum
import json
from dataclasses import dataclass, field
from typing import Optional

from ._errors import MemberInfoError

# The result code of a login poll that logged the member in.
LOGIN_SUCCESS = 2


class Status(enum.Enum):
    """The document's "Status" word. UNKNOWN stands for a word that this
    version of the binding does not know (MemberInfo.status_word holds it)."""

    SUCCESS = "Success"
    NO_LOGIN = "NoLogin"
    NOT_AUTH = "NotAuth"
    TOKEN_EXPIRE = "TokenExpire"
    DB_FAIL = "DB_Fail"
    GENERAL_ERROR = "GeneralError"
    NO_INTERNET = "NoInternet"
    CONNECTION_TIMEOUT = "ConnectionTimeout"
    UNKNOWN = None


# The document's profile keys, by the field that holds each (in the order of
# the login record's list, src/service/MemberLoginFields.def; a test holds
# them to it).
PROFILE_KEYS = {
    "email": "Email",
    "nick_name": "NickName",
    "first_name": "FirstName",
    "last_name": "LastName",
    "avatar_image_url": "AvatarImageUrl",
    "register_date": "RegisterDate",
}


@dataclass(frozen=True)
class MemberInfo:
    """Who is logged in. The profile fields are None where the document has
    none (every status but SUCCESS); raw is the document's text."""

    status: Status
    status_word: str
    email: Optional[str] = None
    nick_name: Optional[str] = None
    first_name: Optional[str] = None
    last_name: Optional[str] = None
    avatar_image_url: Optional[str] = None
    register_date: Optional[str] = None
    raw: str = field(default="", repr=False, compare=False)

    @property
    def logged_in(self) -> bool:
        """True when the document carries the member's profile."""
        return self.status is Status.SUCCESS

    @classmethod
    def from_json(cls, text: str) -> "MemberInfo":
        """Reads a member information document. Raises MemberInfoError (with
        the text as its raw) when it is not one: not JSON, no "Status" text, or
        a "MemberInfo" that is no object of texts. An unknown status word gives
        Status.UNKNOWN."""
        try:
            document = json.loads(text)
        except (TypeError, ValueError) as error:
            raise MemberInfoError(
                f"the member information document is not JSON ({error}): {text!r}", text
            ) from None
        if not isinstance(document, dict) or not isinstance(document.get("Status"), str):
            raise MemberInfoError(
                f"the member information document has no \"Status\" text: {text!r}", text
            )
        word = document["Status"]
        try:
            status = Status(word)
        except ValueError:
            status = Status.UNKNOWN
        profile = document.get("MemberInfo", {})
        if not isinstance(profile, dict):
            raise MemberInfoError(
                f"the member information document's \"MemberInfo\" is no object: {text!r}", text
            )
        fields = {}
        for name, key in PROFILE_KEYS.items():
            value = profile.get(key)
            if value is not None and not isinstance(value, str):
                raise MemberInfoError(
                    f"the member information document's {key!r} is no text: {text!r}", text
                )
            fields[name] = value
        return cls(status=status, status_word=word, raw=text, **fields)
