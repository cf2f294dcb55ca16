"""Each binding's typed member information against the one list of the login
record's texts (src/service/MemberLoginFields.def): a binding that lacks a
field the document has, names one it does not have, or reads them under
other keys fails here. The C++ document builder and the stand-in are built
from the list itself.

Run: python3 tests/bindings/member_fields_check.py (from any folder)."""

import json
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FIELD_LIST = os.path.join(ROOT, "src", "service", "MemberLoginFields.def")


def listed_keys():
    """The document keys of the list, in its order (texts the document does
    not show left out)."""
    with open(FIELD_LIST, encoding="utf-8") as listing:
        rows = re.findall(r'^KESTRIN_MEMBER_FIELD\((\w+), "(\w*)", ', listing.read(), re.M)
    if not rows:
        raise AssertionError(f"no KESTRIN_MEMBER_FIELD line in {FIELD_LIST}")
    return [key for _, key in rows if key]


def snake(key):
    """The Python field of a document key: NickName -> nick_name."""
    return re.sub(r"(?<!^)([A-Z])", r"_\1", key).lower()


def read(*parts):
    with open(os.path.join(ROOT, *parts), encoding="utf-8") as source:
        return source.read()


def success_document(keys):
    """A Success document whose every profile text differs from the others."""
    profile = {key: f"value of {key} \u00e9" for key in keys}
    return json.dumps({"Status": "Success", "MemberInfo": profile}), profile


class BindingFieldsTest(unittest.TestCase):
    def setUp(self):
        self.keys = listed_keys()

    def test_python_profile_keys_fields_and_parsed_values(self):
        sys.path.insert(0, os.path.join(ROOT, "python"))
        try:
            from kestrin_member_service import _member_info
        finally:
            sys.path.pop(0)
        self.assertEqual(list(_member_info.PROFILE_KEYS.values()), self.keys)
        self.assertEqual(list(_member_info.PROFILE_KEYS), [snake(k) for k in self.keys])
        document, profile = success_document(self.keys)
        info = _member_info.MemberInfo.from_json(document)
        self.assertEqual({k: getattr(info, snake(k)) for k in self.keys}, profile)

    def test_node_parsed_profile(self):
        node = shutil.which("node")
        if node is None:
            self.skipTest("no node on PATH")
        document, profile = success_document(self.keys)
        script = ("const { parseMemberInfo } = require(process.argv[1]);"
                  "process.stdout.write(JSON.stringify(parseMemberInfo(process.argv[2])));")
        out = subprocess.run([node, "-e", script, os.path.join(ROOT, "node", "lib", "member-info.js"),
                              document], check=True, capture_output=True, text=True).stdout
        parsed = json.loads(out)
        self.assertEqual(parsed.get("Status"), "Success", parsed)
        # Every key, in the document's order, and nothing else.
        self.assertEqual(list(parsed["MemberInfo"].items()), list(profile.items()))

    def test_typescript_member_profile(self):
        declarations = read("node", "index.d.ts")
        body = re.search(r"export interface MemberProfile \{(.*?)\n\}", declarations, re.S)
        self.assertIsNotNone(body, "node/index.d.ts declares no MemberProfile interface")
        declared = re.findall(r"^\s*readonly (\w+): string;", body.group(1), re.M)
        self.assertEqual(declared, self.keys)

    def test_dotnet_properties_and_keys_read(self):
        source = read("dotnet", "MemberInfo.cs")
        reads = re.findall(r'info\.(\w+) = profile\.TryGetValue\("(\w+)", out value\)', source)
        self.assertEqual([key for _, key in reads], self.keys, "the keys MemberInfo.Parse reads")
        self.assertEqual([prop for prop, _ in reads], self.keys, "the property each key fills")
        for key in self.keys:
            self.assertRegex(source, r"public string %s \{ get; private set; \}" % key)


if __name__ == "__main__":
    unittest.main()
