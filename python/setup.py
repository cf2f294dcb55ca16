"""Builds the kestrin-member-service wheel; scripts/python-wheel.sh runs it on a
copy of this folder that holds the SDK's native libraries inside the package.

The version is the library's: KESTRIN_SDK_VERSION (set from the CMake build),
else the project version in the source tree's CMakeLists.txt. The wheel's
platform is the building machine's, or KESTRIN_WHEEL_PLATFORM (win_amd64 for
the Windows DLLs built here by cross-compiling).
"""

import os
import re

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

try:
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:  # setuptools before 70.1
    from wheel.bdist_wheel import bdist_wheel

HERE = os.path.dirname(os.path.abspath(__file__))


def library_version():
    version = os.environ.get("KESTRIN_SDK_VERSION", "")
    if version:
        return version
    with open(os.path.join(HERE, "..", "CMakeLists.txt"), encoding="utf-8") as lists:
        found = re.search(r"project\([^)]*\bVERSION\s+([0-9][0-9.]*)", lists.read())
    if not found:
        raise SystemExit("no project version in CMakeLists.txt; set KESTRIN_SDK_VERSION")
    return found.group(1)


VERSION = library_version()


class BuildPyWithVersion(build_py):
    """Writes the library's version into the built package as __version__."""

    def run(self):
        super().run()
        path = os.path.join(self.build_lib, "kestrin_member_service", "_version.py")
        with open(path, "w", encoding="utf-8") as out:
            out.write(f'__version__ = "{VERSION}"\n')


class NativeWheel(bdist_wheel):
    """A platform wheel: it carries native libraries, but no Python extension,
    so any Python 3 on the platform can use it (py3-none-<platform>)."""

    def finalize_options(self):
        platform = os.environ.get("KESTRIN_WHEEL_PLATFORM", "")
        if platform and self.plat_name is None:
            self.plat_name = platform
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self):
        _, _, platform = super().get_tag()
        return "py3", "none", platform


class NativeDistribution(Distribution):
    def has_ext_modules(self):
        return True


setup(
    version=VERSION,
    distclass=NativeDistribution,
    cmdclass={"build_py": BuildPyWithVersion, "bdist_wheel": NativeWheel},
)
