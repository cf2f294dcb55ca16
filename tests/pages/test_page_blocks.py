"""The page reader of the samples stage: which blocks it finds and what it makes of them."""

import os
import tempfile
import unittest

import page_blocks


class BlocksTest(unittest.TestCase):
    CASES = [
        # (page text, expected (line, info, body) for each block)
        ("```c\nint x;\n```\n", [(1, "c", "int x;\n")]),
        ("text\n\n~~~python\nprint(1)\n~~~\n", [(3, "python", "print(1)\n")]),
        # A fence inside a list item: its indentation is not part of the sample.
        ("- item\n\n  ```sh\n  echo a\n    echo b\n  ```\n", [(3, "sh", "echo a\n  echo b\n")]),
        # A longer fence holds a shorter one.
        ("````text\n```c\n```\n````\n", [(1, "text", "```c\n```\n")]),
        # Inline code that starts a line is no fence.
        ("```inline``` words\n```json\n{}\n```\n", [(2, "json", "{}\n")]),
        ("```js\nnever closed\n", [(1, "js", None)]),
    ]

    def test_finds_each_block(self):
        for text, expected in self.CASES:
            with self.subTest(text=text):
                self.assertEqual(list(page_blocks.blocks(text)), expected)


class ClassifyTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory()
        with open(os.path.join(self.root.name, "whole.c"), "w", encoding="utf-8") as whole:
            whole.write("#include <stdio.h>\nint main(void) {\n    puts(\"a\");\n    puts(\"b\");\n}\n")

    def tearDown(self):
        self.root.cleanup()

    def test_actions(self):
        cases = [
            ("c", "int main(void) { return 0; }\n", "c"),
            ("c windows", "int main(void) { return 0; }\n", "c-windows"),
            ("C++", "int main() {}\n", "cpp"),
            ("sh no-run", "scripts/test.sh\n", "no-run"),
            ("text", "anything\n", "listed"),
            ("json", '{"a": 1}\n', "listed"),
            ("json", "{a: 1}\n", "error"),
            ("", "x\n", "error"),
            ("console", "$ ls\n", "error"),
            ("python no-run", "print(1)\n", "error"),  # only shell commands may stay unrun
            ("sh windows", "ls\n", "error"),
            ("cmake", "project(x)\n", "error"),  # a CMakeLists part is always a fragment
            ("c fragment=whole.c", "puts(\"a\");\n", "fragment"),
            ("xaml", "<Window />\n", "error"),  # a project's XAML or XML is always a fragment
            ("xml fragment=whole.c", "puts(\"a\");\n", "fragment"),
        ]
        for info, body, action in cases:
            with self.subTest(info=info):
                self.assertEqual(page_blocks.classify(self.root.name, info, body)[0], action)

    def test_fragment_lines_in_order(self):
        cases = [
            ("  puts(\"a\");\n\nputs(\"b\");\n", None),  # indentation and blank lines aside
            ("puts(\"b\");\nputs(\"a\");\n", "not in whole.c"),  # out of order
            ("puts(\"c\");\n", "not in whole.c"),
        ]
        for body, problem in cases:
            with self.subTest(body=body):
                found = page_blocks.fragment_problem(self.root.name, "whole.c", body)
                if problem is None:
                    self.assertIsNone(found)
                else:
                    self.assertIn(problem, found)
        for path in ("missing.c", "../whole.c", "/etc/passwd"):
            with self.subTest(path=path):
                self.assertIsNotNone(page_blocks.fragment_problem(self.root.name, path, "x\n"))


if __name__ == "__main__":
    unittest.main()
