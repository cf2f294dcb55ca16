#!/usr/bin/env bash
# The Python binding as a user gets it: builds the wheel from the main build,
# installs it into a fresh venv of Debian's Python, runs the sample session
# from there with no setting, checks the package and what a load failure
# says, then runs the binding's tests (asyncio, threads, fork, loaders and
# typed results among them) against the installed package. Builds the Windows wheel
# from the Windows build too and checks its tag, its DLLs and the loader's
# choice on Windows; no Windows Python is at hand here to run it. Runs the
# host bench once, as a smoke test: it times nothing. What every binding
# holds to (results, texts, the handler's rules, exits) is the host table's
# (stage 61); the binding tests here are Python's own.
# Debian packages: python3 python3-venv python3-pip python3-setuptools python3-wheel binutils
# Debian packages: cmake make g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
# Debian packages: googletest qtbase5-dev-tools dpkg-dev util-linux procps perl python3
# Debian packages: mypy
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../stage-checks.sh"
source "$KESTRIN_ROOT/scripts/setup-deps.sh"
kestrin_require_packages python3 python3-venv python3-pip python3-setuptools python3-wheel binutils \
    binutils-mingw-w64-x86-64 mypy
unset KESTRIN_SDK_LIBRARY PYTHONPATH LD_LIBRARY_PATH DORV_STANDIN_SCENARIO DORV_STANDIN_LOG
export PYTHONDONTWRITEBYTECODE=1 PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$KESTRIN_MAIN_BUILD/CMakeCache.txt")"
version="$("$KESTRIN_ROOT/scripts/package-version.sh" pep440 "$version")" # the wheels' form
wheel="$("$KESTRIN_ROOT/scripts/python-wheel.sh" "$KESTRIN_MAIN_BUILD" "$work/dist")"
windows_wheel="$("$KESTRIN_ROOT/scripts/python-wheel.sh" --windows "$KESTRIN_MAIN_BUILD" "$work/dist")"
venv="$work/venv"
python="$venv/bin/python"

checks="$KESTRIN_ROOT/tests/bindings/python/package_checks.py"
wheel_member() { # [--of WHEEL] NAME, or nothing for the list of members
    local of="$wheel"
    if [ "${1:-}" = "--of" ]; then
        of="$2"
        shift 2
    fi
    /usr/bin/python3 "$checks" wheel-member "$of" "$@"
}

is_platform_wheel() {
    local listing
    [ "$(basename "$wheel")" = "kestrin_member_service-$version-py3-none-linux_x86_64.whl" ] &&
        listing="$(wheel_member)" &&
        for file in libDorvKestrinMemberServiceSDK.so.1 libDorvMemberWebService.so libDorvNetwork.so \
            py.typed _version.py example.py; do
            grep -x "kestrin_member_service/$file" <<<"$listing" || { echo "no $file"; return 1; }
        done &&
        wheel_member .dist-info/WHEEL | grep -x 'Root-Is-Purelib: false'
}

# The package page is the long description of both wheels, word for word.
long_description_is_the_package_page() {
    local of
    for of in "$wheel" "$windows_wheel"; do
        wheel_member --of "$of" .dist-info/METADATA >"$work/METADATA" &&
            grep -x 'Description-Content-Type: text/markdown' "$work/METADATA" &&
            /usr/bin/python3 "$checks" long-description "$work/METADATA" \
                "$KESTRIN_ROOT/python/README.md" || return 1
    done
}

# Windows names files without regard to case; these are Windows' own DLLs.
windows_system_dll='^(api-ms-win-.*|kernel32|ntdll|msvcrt|user32|gdi32|advapi32|shell32|shlwapi|ole32|oleaut32|ws2_32|mpr|netapi32|userenv|version|winmm|crypt32|bcrypt|secur32|iphlpapi|dnsapi)\.dll$'

is_windows_wheel() {
    local listing dll needed
    [ "$(basename "$windows_wheel")" = "kestrin_member_service-$version-py3-none-win_amd64.whl" ] &&
        listing="$(wheel_member --of "$windows_wheel")" &&
        for file in DorvKestrinMemberServiceSDK.dll DorvMemberWebService.dll DorvNetwork.dll \
            Qt5Core.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll py.typed _version.py; do
            grep -x "kestrin_member_service/$file" <<<"$listing" || { echo "no $file"; return 1; }
        done &&
        ! grep -E '\.so(\.|$)' <<<"$listing" &&
        wheel_member --of "$windows_wheel" .dist-info/WHEEL >"$work/WHEEL" &&
        grep -x 'Root-Is-Purelib: false' "$work/WHEEL" && grep -x 'Tag: py3-none-win_amd64' "$work/WHEEL"
}

# pip takes it for a win_amd64 target only; the target folder is the layout a
# Windows install gets.
pip_installs_windows_wheel_for_windows_only() {
    /usr/bin/python3 -m pip install --no-index --no-deps --only-binary=:all: --platform win_amd64 \
        --python-version 3.11 --implementation cp --target "$work/windows-site" "$windows_wheel" &&
        ! /usr/bin/python3 -m pip install --no-index --no-deps --only-binary=:all: \
            --platform manylinux2014_x86_64 --target "$work/wrong-site" "$windows_wheel"
}

# Every DLL in the installed package imports only DLLs beside it or Windows' own.
windows_package_is_self_contained() {
    local package="$work/windows-site/kestrin_member_service" dll needed strays=0
    for dll in "$package"/*.dll; do
        while read -r needed; do
            if [ -z "$(find "$package" -maxdepth 1 -iname "$needed")" ] &&
                ! grep -qiE "$windows_system_dll" <<<"$needed"; then
                echo "$(basename "$dll") imports $needed, which is neither in the package nor Windows' own"
                strays=1
            fi
        done < <(x86_64-w64-mingw32-objdump -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p')
    done
    [ "$strays" -eq 0 ]
}

# The installed package's own loader, deciding as on Windows: the SDK's DLL
# inside the package by its full path, its folder searched for its imports.
windows_loader_names_the_packaged_dll() {
    (cd "$work" && PYTHONPATH="$work/windows-site" /usr/bin/python3 "$checks" windows-loader \
        "$work/windows-site")
}

installs_into_fresh_venv() {
    /usr/bin/python3 -m venv "$venv" &&
        "$python" -m pip install --no-index "$wheel"
}

# The README's run line, from the source tree's top: the session the package
# carries; the package it imports must be the installed one.
runs_sample_session() {
    (cd "$KESTRIN_ROOT" && "$python" -m kestrin_member_service.example) >"$work/example.out" &&
        grep '^login result 2, Success, ' "$work/example.out" &&
        (cd "$KESTRIN_ROOT" && "$python" -c 'import kestrin_member_service as s; print(s.__file__)') |
        grep -F "$venv/"
}

version_is_the_librarys() {
    [ -n "$version" ] &&
        (cd "$work" && "$python" -c 'import kestrin_member_service as s; print(s.__version__)') |
        grep -x -F "$version"
}

# Each of the eleven functions, the async poll and the typed member information
# is annotated and says what it returns on failure.
is_typed_and_documented() {
    (cd "$work" && "$python" "$checks" documented)
}

# Every public function, class, method and property of the package (all
# that __all__ names, and what their classes define) has a docstring of its own.
public_api_documented() {
    (cd "$work" && "$python" "$checks" docstrings)
}

# mypy --strict, reading the installed package's types (py.typed), accepts a
# host that uses every function, the async form and the typed member
# information, which then runs; and refuses each use in misuse.py with the
# error its comment names (--warn-unused-ignores fails on one accepted).
typed_host() {
    local typing="$KESTRIN_ROOT/tests/bindings/python/typing" expected
    (cd "$work" && mypy --strict --no-incremental --python-executable "$python" \
        "$typing/host.py" "$typing/misuse.py") &&
        (cd "$work" && "$python" "$typing/host.py") >"$work/typed.out" &&
        cat "$work/typed.out" &&
        grep '^py host: login result 2, Success, .*, all true$' "$work/typed.out" &&
        sed 's/  # type: ignore\[[a-z-]*\]$//' "$typing/misuse.py" >"$work/misuse_bare.py" &&
        expected="$(grep -c '# type: ignore\[' "$typing/misuse.py")" &&
        ! (cd "$work" && mypy --strict --no-incremental --python-executable "$python" misuse_bare.py) \
            >"$work/misuse.out" &&
        grep -F "Found $expected errors in 1 file" "$work/misuse.out"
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
        KESTRIN_TEST_RC4_KEY_FILE="$key" "$python" -m unittest -v test_python_binding test_text_paths)
}

# One round of the host bench from the installed package: every row printed.
host_bench_runs() {
    (cd "$work" && "$python" "$KESTRIN_ROOT/bench/hosts/python_rows.py" 1) >"$work/rows.txt" &&
        cat "$work/rows.txt" &&
        [ "$(grep -c '^ROW	python	' "$work/rows.txt")" -eq 14 ]
}

echo "not a library" >"$work/notes.txt"
kestrin_check "platform wheel carrying the SDK and the service libraries" is_platform_wheel
kestrin_check "Windows wheel: win_amd64, the DLLs inside the package, nothing of Linux" is_windows_wheel
kestrin_check "both wheels' long description is the package page" long_description_is_the_package_page
kestrin_check "pip takes the Windows wheel for win_amd64 only" pip_installs_windows_wheel_for_windows_only
kestrin_check "Windows package imports only DLLs of its own or of Windows" windows_package_is_self_contained
kestrin_check "Windows loader names the DLL in the installed package, its folder searched" \
    windows_loader_names_the_packaged_dll
kestrin_check "wheel installs into a fresh venv" installs_into_fresh_venv
kestrin_check "sample session from the venv with no setting" runs_sample_session
kestrin_check "__version__ is the library's version" version_is_the_librarys
kestrin_check "all eleven functions, the async and the typed forms typed and documented" \
    is_typed_and_documented
kestrin_check "every public function, class, method and property has a docstring" public_api_documented
kestrin_check "mypy --strict accepts a typed host, which runs, and refuses each misuse" typed_host
kestrin_check "load error names a missing file and the setting" \
    load_error_names "$work/missing/libDorvKestrinMemberServiceSDK.so.1" "$work/missing/libDorvKestrinMemberServiceSDK.so.1"
kestrin_check "load error names a file that is no library and the setting" \
    load_error_names "$work/notes.txt" "$work/notes.txt"
kestrin_check "binding tests: sessions, texts, asyncio, typed results, threads, fork, exits" \
    binding_tests
kestrin_check "the host bench runs once from the installed package" host_bench_runs

kestrin_checks_done 51-python
