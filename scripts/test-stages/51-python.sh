#!/usr/bin/env bash
# The Python binding as a user gets it: builds the wheel from the main build,
# installs it into a fresh venv of Debian's Python, runs the sample session
# from there with no setting, checks the package and what a load failure
# says, then runs the binding's tests (threads and the exit sweep among them)
# against the installed package.
set -euo pipefail
: "${KESTRIN_ROOT:?}" "${KESTRIN_MAIN_BUILD:?}"
source "$KESTRIN_ROOT/scripts/setup-deps.sh"
kestrin_require_packages python3 python3-venv python3-pip python3-setuptools python3-wheel binutils
unset KESTRIN_SDK_LIBRARY PYTHONPATH LD_LIBRARY_PATH DORV_STANDIN_SCENARIO DORV_STANDIN_LOG
export PYTHONDONTWRITEBYTECODE=1 PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source "$KESTRIN_ROOT/scripts/stage-checks.sh"

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$KESTRIN_MAIN_BUILD/CMakeCache.txt")"
wheel="$("$KESTRIN_ROOT/scripts/python-wheel.sh" "$KESTRIN_MAIN_BUILD" "$work/dist")"
venv="$work/venv"
python="$venv/bin/python"

wheel_member() { # NAME, or nothing for the list of members
    /usr/bin/python3 - "$wheel" "$@" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as wheel:
    if len(sys.argv) > 2:
        [name] = [n for n in wheel.namelist() if n.endswith(sys.argv[2])]
        sys.stdout.write(wheel.read(name).decode())
    else:
        print("\n".join(wheel.namelist()))
PY
}

is_platform_wheel() {
    local listing
    [ "$(basename "$wheel")" = "kestrin_member_service-$version-py3-none-linux_x86_64.whl" ] &&
        listing="$(wheel_member)" &&
        for file in libDorvKestrinMemberServiceSDK.so.1 libDorvMemberWebService.so libDorvNetwork.so \
            py.typed _version.py; do
            grep -x "kestrin_member_service/$file" <<<"$listing" || { echo "no $file"; return 1; }
        done &&
        wheel_member .dist-info/WHEEL | grep -x 'Root-Is-Purelib: false'
}

installs_into_fresh_venv() {
    /usr/bin/python3 -m venv "$venv" &&
        "$python" -m pip install --no-index "$wheel"
}

# The README's run line, from the source tree's top; the package it imports
# must be the installed one.
runs_sample_session() {
    (cd "$KESTRIN_ROOT" && "$python" python/examples/example_session.py) >"$work/example.out" &&
        grep '^login result 2, Success, ' "$work/example.out" &&
        (cd "$KESTRIN_ROOT" && "$python" -c 'import kestrin_member_service as s; print(s.__file__)') |
        grep -F "$venv/"
}

version_is_the_librarys() {
    [ -n "$version" ] &&
        (cd "$work" && "$python" -c 'import kestrin_member_service as s; print(s.__version__)') |
        grep -x -F "$version"
}

# Each of the eleven functions is annotated and says what it returns on failure.
is_typed_and_documented() {
    (cd "$work" && "$python" - <<'PY'
import inspect, sys
import kestrin_member_service as sdk
names = ["initial", "get_user_member_id", "is_login", "member_logout", "get_machine_id",
         "get_member_info", "set_login_callback", "login_polling",
         "check_internet_connection", "encrypt_string_rc4", "set_using_external_proxy_dialog"]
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
PY
    )
}

# What a user sees when the library cannot be loaded: the file and the setting.
load_error_names() {
    local setting="$1" expected="$2"
    ! (cd "$work" && KESTRIN_SDK_LIBRARY="$setting" "$python" -c \
        'import kestrin_member_service as s; s.initial("x")') 2>"$work/load.err" &&
        cat "$work/load.err" &&
        grep -F 'KESTRIN_SDK_LIBRARY' "$work/load.err" && grep -F "$expected" "$work/load.err"
}

binding_tests() {
    local key="$KESTRIN_MAIN_BUILD/kestrin/rc4-key.txt"
    [ -f "$key" ] || key=""
    (cd "$KESTRIN_ROOT/tests/bindings/python" &&
        KESTRIN_TEST_RC4_KEY_FILE="$key" "$python" -m unittest -v test_python_binding)
}

echo "not a library" >"$work/notes.txt"
kestrin_check "platform wheel carrying the SDK and the service libraries" is_platform_wheel
kestrin_check "wheel installs into a fresh venv" installs_into_fresh_venv
kestrin_check "sample session from the venv with no setting" runs_sample_session
kestrin_check "__version__ is the library's version" version_is_the_librarys
kestrin_check "all eleven functions typed and documented" is_typed_and_documented
kestrin_check "load error names a missing file and the setting" \
    load_error_names "$work/missing/libDorvKestrinMemberServiceSDK.so.1" "$work/missing/libDorvKestrinMemberServiceSDK.so.1"
kestrin_check "load error names a file that is no library and the setting" \
    load_error_names "$work/notes.txt" "$work/notes.txt"
kestrin_check "binding tests: sessions, texts, threads, exit sweep" binding_tests

kestrin_checks_done 51-python
