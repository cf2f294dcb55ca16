"""scripts/drift-check.py on a small tree holding one of each kind of drift,
and the forms it must let pass. Run by stage 26."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "drift-check.py")

FILES = {
    "src/frame/KernelDispatch.h": "enum class KernelSet { Portable, Sse2, Ssse3, Avx2 };\n",
    "node/README.md": "```sh\nscripts/node-package.sh build dist   # dist/kestrin-member-service-1.0.0.tgz\n"
                      "scripts/node-package.sh build dist   # dist/kestrin-member-service-<version>.tgz\n"
                      "```\n\n```text\n  2782017  kestrin-member-service-1.0.0-dev.245+fc3caea71c.tgz\n```\n",
    "src/cipher/Fast.cpp": "// the 16 MiB call takes about 19 ms with these stores\n"
                           "// the callback takes 3 ms (a test's own setting)\n"
                           "int f(); // runs at ~800 MB/s\n",
    "tests/unit/RouteTest.cpp": "// on each form of the byte kernels (portable, SSSE3, AVX2): every text\n"
                                "// on each form of the byte kernels (Portable, SSE2, SSSE3, AVX2): again\n",
    "bench/Rows.cpp": "// Calls per sample: about 2 ms of the slowest variant.\n",
}


class DriftCheckTest(unittest.TestCase):
    def test_each_kind_is_found_and_the_sound_forms_pass(self):
        with tempfile.TemporaryDirectory() as root:
            for name, text in FILES.items():
                os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                with open(os.path.join(root, name), "w", encoding="utf-8") as out:
                    out.write(text)
            subprocess.run(["git", "init", "-q", root], check=True)
            run = subprocess.run([sys.executable, "-B", CHECK, root], capture_output=True, text=True)
        found = sorted(line.split(": ", 1)[0] for line in run.stdout.splitlines())
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertEqual(found, ["node/README.md:2", "src/cipher/Fast.cpp:1", "src/cipher/Fast.cpp:3",
                                 "tests/unit/RouteTest.cpp:1"], run.stdout)
        self.assertIn("without Sse2", run.stdout)


if __name__ == "__main__":
    unittest.main()
