"""The package checks of stage 51 that read a wheel or the installed package.
  package_checks.py wheel-member WHEEL [NAME]   a member's text, or the list
  package_checks.py long-description METADATA PAGE
  package_checks.py windows-loader SITE          the loader's choice on Windows
  package_checks.py documented                   every function typed, failure named
  package_checks.py docstrings                   every public item has one
The last three import kestrin_member_service as the running Python finds it."""

import email.parser
import enum
import inspect
import os
import sys
import zipfile


def wheel_member(wheel, name=None):
    with zipfile.ZipFile(wheel) as archive:
        if name is not None:
            [member] = [n for n in archive.namelist() if n.endswith(name)]
            sys.stdout.write(archive.read(member).decode())
        else:
            print("\n".join(archive.namelist()))


def long_description(metadata, page):
    """The package page is the long description, word for word."""
    with open(metadata, encoding="utf-8") as text:
        body = email.parser.Parser().parse(text).get_payload()
    with open(page, encoding="utf-8") as text:
        expected = text.read()
    if body.strip() != expected.strip():
        sys.exit(f"{metadata}: the long description is not {page}")


def windows_loader(site):
    """The installed package's own loader, deciding as on Windows: the SDK's
    DLL inside the package by its full path, its folder searched."""
    import kestrin_member_service._loader as loader

    package = os.path.join(site, "kestrin_member_service")
    assert os.path.dirname(loader.__file__) == package, loader.__file__
    plan = loader.load_plan("win32", {}, loader.PACKAGE_DIR)
    print(plan)
    assert plan.path == os.path.join(package, "DorvKestrinMemberServiceSDK.dll")
    assert os.path.isfile(plan.path), plan
    assert plan.source == "package" and plan.options == {"winmode": 0x1100}, plan


def documented():
    """Each of the eleven functions, the async poll and the typed member
    information is annotated and says what it returns on failure."""
    import kestrin_member_service as sdk

    names = ["initial", "get_user_member_id", "is_login", "member_logout", "get_machine_id",
             "get_member_info", "set_login_callback", "login_polling",
             "check_internet_connection", "encrypt_string_rc4", "set_using_external_proxy_dialog",
             "login_polling_async", "member_info"]
    bad = []
    for name in names:
        function = getattr(sdk, name)
        signature = inspect.signature(function)
        if signature.return_annotation is inspect.Signature.empty or any(
                p.annotation is inspect.Parameter.empty for p in signature.parameters.values()):
            bad.append(name + ": not annotated")
        doc = inspect.getdoc(function) or ""
        if "on failure" not in doc and "before initial()" not in doc and "always True" not in doc:
            bad.append(name + ": no failure result in its docstring")
    print("\n".join(bad))
    sys.exit(1 if bad else 0)


def docstrings():
    """Every public function, class, method and property of the package (all
    that __all__ names, and what their classes define) has a docstring."""
    import kestrin_member_service as sdk

    missing = []
    for name in sdk.__all__:
        item = getattr(sdk, name)
        if not (inspect.isfunction(item) or inspect.isclass(item)):
            continue  # constants and type aliases
        if not (item.__doc__ or "").strip():
            missing.append(name)
        if not inspect.isclass(item):
            continue
        for member, value in vars(item).items():
            if member.startswith("_") or (issubclass(item, enum.Enum) and isinstance(value, item)):
                continue
            if isinstance(value, (staticmethod, classmethod)):
                value = value.__func__
            if inspect.isfunction(value) or isinstance(value, property):
                if not (value.__doc__ or "").strip():
                    missing.append(f"{name}.{member}")
    print("\n".join(missing) or "all documented")
    sys.exit(1 if missing else 0)


if __name__ == "__main__":
    command, arguments = sys.argv[1], sys.argv[2:]
    {"wheel-member": wheel_member, "long-description": long_description,
     "windows-loader": windows_loader, "documented": documented,
     "docstrings": docstrings}[command](*arguments)
