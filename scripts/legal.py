#!/usr/bin/env python3
"""What every package and install of the SDK hands over, and under which terms.

The one table of components (COMPONENTS below) says which shipped file
belongs to which component, that component's version and licence, and where
its licence text is taken from (this machine's Debian files, or the repo).

  legal.py notices [FOLDER_OR_PACKAGE...] [--files-from LIST] [--needs KIND...] -o FILE
      writes THIRD-PARTY-NOTICES.txt for the files found there; fails when a
      file belongs to no component
  legal.py check PACKAGE [--sbom SPDX_JSON]
      reads a built package (wheel, .nupkg, npm tarball, .zip, .tar.gz or an
      installed folder) and fails when a file belongs to no component, when
      the package lacks LICENSE or THIRD-PARTY-NOTICES.txt, or when the notices
      lack a shipped component or its licence text; with --sbom, also when the
      bill of materials does not list each file with its SHA-256, component
      and licence
  legal.py sbom-annotate SPDX_JSON
      adds to a bill of materials made by the SBOM tool one SPDX package per
      component (name, version, licence, source) with the files it holds, and
      sets each file's licence to its component's
  legal.py version
      prints the project version (CMakeLists.txt)

--needs names what a package loads from elsewhere without shipping it:
`linux-system` (Qt 5 Core and the C++ runtime of the Linux system) and `koffi`
(the npm dependency).
"""

import argparse
import fnmatch
import hashlib
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NOTICES_NAME = "THIRD-PARTY-NOTICES.txt"
LICENSE_NAME = "LICENSE"
QTBASE_COPYRIGHT = "/usr/share/doc/libqt5core5a/copyright"
GCC_COPYRIGHT = "/usr/share/doc/gcc-mingw-w64-base/copyright"
MINGW_COPYRIGHT = "/usr/share/doc/mingw-w64-x86-64-dev/copyright"
COMMON_LICENSES = "/usr/share/common-licenses"


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as lists:
        found = re.search(r"project\(\s*DorvKestrinMemberServiceSDK\b[^)]*\bVERSION\s+([0-9.]+)", lists.read())
    if not found:
        sys.exit("no project version in CMakeLists.txt")
    return found.group(1)


def debian_version(package):
    done = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
    if done.returncode != 0 or not done.stdout:
        sys.exit(f"the Debian package {package} is not installed; its version names a shipped component")
    return done.stdout


def koffi_version():
    with open(os.path.join(ROOT, "node", "package.json"), encoding="utf-8") as package:
        return json.load(package)["dependencies"]["koffi"]


def read(path):
    with open(path, encoding="utf-8") as text:
        return text.read()


def between(path, first, before):
    """The lines of PATH from the one that is FIRST up to the one that starts with BEFORE."""
    text = read(path)
    start = text.index(first)
    return text[start : text.index(before, start)].rstrip() + "\n"


def debian_excerpt(path, files_re):
    """The paragraphs of a Debian copyright file whose Files field matches
    FILES_RE, and the stand-alone licence paragraphs they name."""
    paragraphs = [p for p in re.split(r"\n\s*\n", read(path)) if p.strip()]
    chosen, names = [], set()
    for paragraph in paragraphs:
        files = re.match(r"Files:(.*?)(?=\n\S|\Z)", paragraph, re.S)
        if files and re.search(files_re, files.group(1)):
            chosen.append(paragraph)
            names.update(re.findall(r"^License: (\S+)", paragraph, re.M))
    for paragraph in paragraphs:
        head = re.match(r"License: (\S+)\s*\n", paragraph)
        if head and head.group(1) in names and not paragraph.startswith("Files:"):
            chosen.append(paragraph)
    return "\n\n".join(chosen) + "\n"


def qt_build_description():
    """QtCore's version, configure line, flags and compiler, as scripts/qt-mingw.sh builds it."""
    done = subprocess.run(["bash", os.path.join(ROOT, "scripts", "qt-mingw.sh"), "--describe"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("scripts/qt-mingw.sh --describe failed:\n" + done.stderr)
    return done.stdout


# Every file a package may hold, by component. Binaries are named one by one,
# so that a library added to a package without a notice is caught.
OWN_FILES = [
    # the SDK and the stand-in service, as built for each platform
    "libDorvKestrinMemberServiceSDK.so*", "libDorvMemberWebService.so*", "libDorvNetwork.so*",
    "DorvKestrinMemberServiceSDK.dll", "DorvMemberWebService.dll", "DorvNetwork.dll",
    "DorvKestrinMemberServiceSDK.lib", "DorvMemberWebService.lib", "DorvNetwork.lib",
    "DorvKestrinMemberServiceSDK.def",
    "Dorv.Kestrin.MemberServiceSdk.dll", "Dorv.Kestrin.MemberServiceSdk.xml",
    # headers, build files, samples, bindings' sources, documents and package metadata
    "*.h", "*.hpp", "*.c", "*.cpp", "*.cs", "CMakeLists.txt", "*.cmake", "*.pc", "*.py", "*.pyi", "py.typed", "*.js", "*.d.ts", "*.md", "*.json",
    "*.csproj", "*.xaml", "*.targets", "*.nuspec", "*.psmdcp", "*.rels", "[[]Content_Types[]].xml", "*.p7s",
    "LICENSE", NOTICES_NAME, "METADATA", "WHEEL", "RECORD", "top_level.txt", "SHA256SUMS",
]

COMPONENTS = [
    {
        "id": "DorvKestrinMemberServiceSDK",
        "name": "DorvKestrinMemberServiceSDK",
        "version": project_version,
        "license": "LicenseRef-DorvKestrin-Proprietary",
        "files": OWN_FILES,
        "own": True,
        "texts": lambda: [("the project's licence", read(os.path.join(ROOT, LICENSE_NAME)))],
    },
    {
        "id": "QtCore",
        "name": "Qt 5 Core (Qt5Core.dll)",
        "version": lambda: debian_version("qtbase5-dev-tools"),
        "license": "LGPL-3.0-only",
        "files": ["Qt5Core.dll"],
        "supplier": "The Qt Company and the Qt contributors; source package from Debian",
        "source": lambda: (
            "Built by this project from Debian's source package qtbase-opensource-src, version "
            f"{debian_version('qtbase5-dev-tools')}, with every Debian patch applied. Its source, "
            "the .dsc that lists and hashes its files, and the Debian patches:\n"
            "  apt-get source qtbase-opensource-src="
            f"{debian_version('qtbase5-dev-tools')}\n"
            "  (from the Debian archive, pool/main/q/qtbase-opensource-src/ of the debian or the\n"
            "  debian-security archive, file qtbase-opensource-src_"
            f"{debian_version('qtbase5-dev-tools')}.dsc and the files it names)\n"
            "Only src/corelib is built, for x86_64-w64-mingw32 with MinGW-w64 g++ (posix threads), "
            "then stripped. The build, as scripts/qt-mingw.sh of this project describes it "
            "(Qt version, configure options, compile flags, compiler):\n"
            + "".join("  " + line + "\n" for line in qt_build_description().splitlines())
            + "The maintainers give this source, on request, to anyone who received this package, "
            "for three years from the release.\n"
            "Qt is offered under LGPL-3.0; it is shipped here under LGPL-3.0. The Debian copyright "
            "record below lists the other parts of qtbase and their licences: the parts this "
            "QtCore build compiles in are Qt's own bundled zlib, PCRE2 and double-conversion "
            "(configure -qt-zlib -qt-pcre -qt-doubleconversion), and corelib's bundled tinycbor, "
            "SHA-3 (Keccak), RFC 6234 SHA code, MD4/MD5, easing equations, FreeBSD string-to-number "
            "code and Unicode and CLDR data."
        ),
        "replace": (
            "Qt5Core.dll is loaded as a separate DLL and is not modified by this SDK. You may replace "
            "it with a build of your own of a compatible Qt 5.15 Core (the same MinGW-w64 posix-thread "
            "C++ runtime, x86-64): put your Qt5Core.dll in place of the shipped one, in the same "
            "folder as DorvKestrinMemberServiceSDK.dll (in the Python package, the npm package's "
            "prebuilds/win32-x64/ and the NuGet package's runtimes/win-x64/native/ alike). The "
            "licence of this SDK does not forbid modifying Qt or reverse engineering the SDK for "
            "debugging such modifications."
        ),
        "texts": lambda: [
            ("GNU Lesser General Public License, version 3", read(f"{COMMON_LICENSES}/LGPL-3")),
            ("GNU General Public License, version 3 (which the LGPL-3.0 refers to)",
             read(f"{COMMON_LICENSES}/GPL-3")),
            ("The Debian copyright record of qtbase (every part and its licence)", read(QTBASE_COPYRIGHT)),
        ],
    },
    {
        "id": "GCC-Runtime",
        "name": "GCC runtime libraries for MinGW-w64 (libstdc++-6.dll, libgcc_s_seh-1.dll)",
        "version": lambda: debian_version("gcc-mingw-w64-x86-64-posix-runtime"),
        "license": "GPL-3.0-or-later WITH GCC-exception-3.1",
        "files": ["libstdc++-6.dll", "libgcc_s_seh-1.dll"],
        "supplier": "The Free Software Foundation; built by Debian (package gcc-mingw-w64-x86-64-posix-runtime)",
        "source": lambda: (
            "Debian's gcc-mingw-w64-x86-64-posix-runtime, version "
            f"{debian_version('gcc-mingw-w64-x86-64-posix-runtime')}, from the source package "
            "gcc-mingw-w64 (apt-get source gcc-mingw-w64); the DLLs are stripped of their symbol tables."
        ),
        "texts": lambda: [
            ("GNU General Public License, version 3", read(f"{COMMON_LICENSES}/GPL-3")),
            ("GCC Runtime Library Exception, version 3.1",
             between(GCC_COPYRIGHT, "GCC RUNTIME LIBRARY EXCEPTION", "libquadmath/")),
        ],
    },
    {
        "id": "winpthreads",
        "name": "MinGW-w64 winpthreads (libwinpthread-1.dll)",
        "version": lambda: debian_version("mingw-w64-x86-64-dev"),
        "license": "MIT AND BSD-3-Clause AND ZPL-2.1",
        "files": ["libwinpthread-1.dll"],
        "supplier": "The mingw-w64 project; built by Debian (package mingw-w64-x86-64-dev)",
        "source": lambda: (
            "Debian's mingw-w64-x86-64-dev, version "
            f"{debian_version('mingw-w64-x86-64-dev')}, from the source package mingw-w64 "
            "(apt-get source mingw-w64), folder mingw-w64-libraries/winpthreads."
        ),
        "texts": lambda: [
            ("The Debian copyright record of mingw-w64 for winpthreads",
             debian_excerpt(MINGW_COPYRIGHT, r"^\s*\*\s*$|winpthreads/(\*|include|src)")),
        ],
    },
]

# What a package needs without shipping it, by --needs KIND.
NEEDED = {
    "linux-system": [
        ("Qt 5 Core", "LGPL-3.0-only", "the system's (Debian: libqt5core5a); loaded, not shipped"),
        ("the GNU C++ runtime (libstdc++, libgcc)", "GPL-3.0-or-later WITH GCC-exception-3.1",
         "the system's (Debian: libstdc++6, libgcc-s1); loaded, not shipped"),
    ],
    "koffi": [
        ("koffi", "MIT", "installed by npm as this package's dependency, with its own licence file"),
    ],
}
NEEDED_TEXTS = {"koffi": lambda: [(f"koffi {koffi_version()}: MIT License",
                                   read(os.path.join(ROOT, "legal", "koffi-LICENSE.txt")))]}


def component_of(path):
    name = path.rsplit("/", 1)[-1]
    for component in COMPONENTS:
        if any(fnmatch.fnmatchcase(name, pattern) for pattern in component["files"]):
            return component
    return None


# --- reading packages -------------------------------------------------------

def package_files(path):
    """(name, bytes) for every regular file of a package or folder."""
    if os.path.isdir(path):
        for folder, _, names in os.walk(path):
            for name in sorted(names):
                full = os.path.join(folder, name)
                # A link is the file it names, which the folder holds too.
                if os.path.isfile(full) and not os.path.islink(full):
                    with open(full, "rb") as data:
                        yield os.path.relpath(full, path).replace(os.sep, "/"), data.read()
    elif zipfile.is_zipfile(path):
        with zipfile.ZipFile(path) as archive:
            for info in archive.infolist():
                if not info.is_dir():
                    yield info.filename, archive.read(info)
    else:
        with tarfile.open(path) as archive:
            for member in archive.getmembers():
                if member.isfile():
                    yield member.name, archive.extractfile(member).read()


def named(files, name):
    """The paths of FILES whose last part is NAME."""
    return [path for path in files if path.rsplit("/", 1)[-1] == name]


# --- the notices file --------------------------------------------------------

RULE = "=" * 78


def notices_text(shipped_ids, needs):
    out = io.StringIO()
    out.write(f"Third-party notices for DorvKestrinMemberServiceSDK {project_version()}\n\n")
    if any(not c.get("own") and c["id"] in shipped_ids for c in COMPONENTS):
        out.write("This package holds the parts of other authors listed below, each under its own\n"
                  "licence, whose full text follows its entry. The project's own licence is in\n"
                  "LICENSE. Every other file of the package is the project's own.\n")
    else:
        out.write("Every file of this package is the project's own, under the licence in LICENSE.\n")
    for component in COMPONENTS:
        if component.get("own") or component["id"] not in shipped_ids:
            continue
        out.write(f"\n{RULE}\nComponent: {component['name']}\nVersion: {component['version']()}\n")
        out.write(f"Licence: {component['license']}\nFiles: {', '.join(component['files'])}\n")
        out.write(f"Supplier: {component['supplier']}\n\nSource:\n{component['source']()}\n")
        if component.get("replace"):
            out.write(f"\nReplacing it:\n{component['replace']}\n")
        for title, text in component["texts"]():
            out.write(f"\n--- {title} ---\n\n{text.rstrip()}\n")
    rows = [row for kind in needs for row in NEEDED[kind]]
    if rows:
        out.write(f"\n{RULE}\nNeeded but not shipped in this package:\n")
        for name, licence, where in rows:
            out.write(f"- {name} ({licence}): {where}\n")
        for kind in needs:
            for title, text in NEEDED_TEXTS.get(kind, lambda: [])():
                out.write(f"\n--- {title} ---\n\n{text.rstrip()}\n")
    return out.getvalue()


def classify(files):
    """{component id: [paths]} and the paths of no component."""
    owners, strays = {}, []
    for path in files:
        component = component_of(path)
        if component is None:
            strays.append(path)
        else:
            owners.setdefault(component["id"], []).append(path)
    return owners, strays


def normalized(text):
    return " ".join(text.split())


def check_package(path, sbom_path=None):
    files = dict(package_files(path))
    problems = []
    owners, strays = classify(files)
    for stray in strays:
        problems.append(f"{stray}: belongs to no listed component")
    for name in (LICENSE_NAME, NOTICES_NAME):
        if not named(files, name):
            problems.append(f"no {name} in the package")
    licences = named(files, LICENSE_NAME)
    own = read(os.path.join(ROOT, LICENSE_NAME))
    for licence in licences:
        if files[licence].decode("utf-8", "replace") != own:
            problems.append(f"{licence} is not the project's licence")
    notices = [files[p].decode("utf-8", "replace") for p in named(files, NOTICES_NAME)]
    for component in COMPONENTS:
        if component.get("own") or component["id"] not in owners:
            continue
        for text in notices:
            flat = normalized(text)
            if f"Component: {component['name']}" not in text:
                problems.append(f"the notices do not list {component['name']}, shipped as "
                                f"{', '.join(owners[component['id']])}")
                continue
            if f"Version: {component['version']()}" not in text:
                problems.append(f"the notices give {component['name']} another version than {component['version']()}")
            for title, licence_text in component["texts"]():
                if normalized(licence_text) not in flat:
                    problems.append(f"the notices lack {component['name']}'s licence text: {title}")
    if sbom_path:
        problems += check_sbom(sbom_path, files, owners)
    return problems


# --- bills of materials -------------------------------------------------------

def spdx_id(component):
    return "SPDXRef-Component-" + re.sub(r"[^A-Za-z0-9.-]", "-", component["id"])


def sbom_annotate(sbom_path):
    with open(sbom_path, encoding="utf-8") as source:
        document = json.load(source)
    by_id = {c["id"]: c for c in COMPONENTS}
    members = {}
    for entry in document.get("files", []):
        component = component_of(entry["fileName"])
        if component is None:
            sys.exit(f"{entry['fileName']}: belongs to no listed component")
        entry["licenseConcluded"] = component["license"]
        entry["licenseInfoInFiles"] = [component["license"]]
        entry["comment"] = f"component: {component['id']}"
        members.setdefault(component["id"], []).append(entry["SPDXID"])
    extracted = document.setdefault("hasExtractedLicensingInfos", [])
    if not any(x["licenseId"] == COMPONENTS[0]["license"] for x in extracted):
        extracted.append({"licenseId": COMPONENTS[0]["license"], "name": "DorvKestrinMemberServiceSDK licence",
                          "extractedText": read(os.path.join(ROOT, LICENSE_NAME))})
    for component_id, file_ids in members.items():
        component = by_id[component_id]
        package = {
            "name": component["name"], "SPDXID": spdx_id(component), "versionInfo": component["version"](),
            "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
            "licenseConcluded": component["license"], "licenseDeclared": component["license"],
            "copyrightText": "NOASSERTION", "supplier": "Organization: " + component.get(
                "supplier", "DorvKestrinMemberServiceSDK maintainers").split(";")[0],
        }
        if component.get("source"):
            package["sourceInfo"] = component["source"]()
        document["packages"].append(package)
        document["relationships"].append({"spdxElementId": "SPDXRef-RootPackage",
                                          "relationshipType": "CONTAINS", "relatedSpdxElement": package["SPDXID"]})
        for file_id in file_ids:
            document["relationships"].append({"spdxElementId": package["SPDXID"],
                                              "relationshipType": "CONTAINS", "relatedSpdxElement": file_id})
    with open(sbom_path, "w", encoding="utf-8") as out:
        json.dump(document, out, indent=2)
        out.write("\n")


def check_sbom(sbom_path, files, owners):
    problems = []
    with open(sbom_path, encoding="utf-8") as source:
        document = json.load(source)
    listed = {}
    for entry in document.get("files", []):
        name = entry["fileName"][2:] if entry["fileName"].startswith("./") else entry["fileName"]
        sums = {c["algorithm"]: c["checksumValue"] for c in entry.get("checksums", [])}
        listed[name] = (sums.get("SHA256", ""), entry.get("licenseConcluded"))
    packages = {p["SPDXID"]: p for p in document.get("packages", [])}
    contains = {(r["spdxElementId"], r["relatedSpdxElement"]) for r in document.get("relationships", [])
                if r["relationshipType"] == "CONTAINS"}
    ids = {}
    for entry in document.get("files", []):
        ids[entry["fileName"][2:] if entry["fileName"].startswith("./") else entry["fileName"]] = entry["SPDXID"]
    for path, data in files.items():
        if path not in listed:
            problems.append(f"the bill of materials does not list {path}")
            continue
        digest, licence = listed[path]
        if digest != hashlib.sha256(data).hexdigest():
            problems.append(f"the bill of materials gives {path} another SHA-256")
        component = component_of(path)
        if component and licence != component["license"]:
            problems.append(f"the bill of materials gives {path} the licence {licence}, not {component['license']}")
        if component and (spdx_id(component), ids[path]) not in contains:
            problems.append(f"the bill of materials does not put {path} in its component {component['id']}")
        if component and spdx_id(component) in packages and \
                packages[spdx_id(component)].get("versionInfo") != component["version"]():
            problems.append(f"the bill of materials gives {component['id']} another version")
    for path in listed:
        if path not in files:
            problems.append(f"the bill of materials lists {path}, which the package does not hold")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    notices = commands.add_parser("notices")
    notices.add_argument("sources", nargs="*")
    notices.add_argument("--files-from", help="a file naming one shipped file a line")
    notices.add_argument("--needs", nargs="*", default=[], choices=sorted(NEEDED))
    notices.add_argument("-o", "--output", required=True)
    check = commands.add_parser("check")
    check.add_argument("package")
    check.add_argument("--sbom")
    annotate = commands.add_parser("sbom-annotate")
    annotate.add_argument("sbom")
    commands.add_parser("version")
    args = parser.parse_args()

    if args.command == "version":
        print(project_version())
    elif args.command == "notices":
        names = [name for source in args.sources for name, _ in package_files(source)]
        if args.files_from:
            with open(args.files_from, encoding="utf-8") as listing:
                names += [line.strip() for line in listing if line.strip()]
        owners, strays = classify(names)
        if strays:
            sys.exit("files of no listed component (add them to scripts/legal.py with their notice):\n  "
                     + "\n  ".join(strays))
        text = notices_text(set(owners), args.needs)
        with open(args.output, "w", encoding="utf-8") as out:
            out.write(text)
    elif args.command == "check":
        problems = check_package(args.package, args.sbom)
        for problem in problems:
            print(f"{args.package}: {problem}")
        sys.exit(1 if problems else 0)
    elif args.command == "sbom-annotate":
        sbom_annotate(args.sbom)


if __name__ == "__main__":
    main()
