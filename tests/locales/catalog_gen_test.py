#!/usr/bin/env python3
"""Runs the catalog generator on the real table and on broken copies of it.

Usage: catalog_gen_test.py GENERATOR TABLE

The real table must generate; every broken copy must make the generator exit with status 1,
name the problem, and write no output.
"""

import os
import subprocess
import sys
import tempfile
import unittest

GENERATOR = TABLE = None


def run(table_text):
    with tempfile.TemporaryDirectory() as d:
        table = os.path.join(d, "messages.toml")
        with open(table, "w", encoding="utf-8") as f:
            f.write(table_text)
        header = os.path.join(d, "catalog_gen.h")
        source = os.path.join(d, "catalog_gen.cpp")
        p = subprocess.run([sys.executable, GENERATOR, table, header, source],
                           capture_output=True, text=True, timeout=30)
        return p.returncode, p.stderr, os.path.exists(header) or os.path.exists(source)


def real_table():
    with open(TABLE, encoding="utf-8") as f:
        return f.read()


def edit(old, new, count=1):
    text = real_table()
    assert text.count(old) >= count, f"fixture text not found: {old!r}"
    return text.replace(old, new, count)


def drop_entry(section, index):
    """The table without the [[section]] entry of that index."""
    text = real_table()
    head = f"[[{section}]]\nindex = {index}\n"
    start = text.index(head)
    end = text.find("\n[[", start + len(head))
    return text[:start] + (text[end + 1:] if end >= 0 else "")


class Generator(unittest.TestCase):
    def test_real_table_generates(self):
        rc, err, wrote = run(real_table())
        self.assertEqual(rc, 0, err)
        self.assertTrue(wrote)

    def test_broken_tables_are_refused(self):
        cases = [
            ("duplicate plain index", edit("index = 5\n", "index = 4\n"), "plain 4: index appears more than once"),
            ("missing plain entry", drop_entry("plain", 58), "plain 58: missing"),
            ("missing formatted entry", drop_entry("formatted", 0), "formatted 0: missing"),
            ("index out of range", edit("index = 58\n", "index = 59\n"), "outside 0..58"),
            ("duplicate key", edit('key = "copyBtn"', 'key = "sendBtn"'), "key 'sendBtn' is used by"),
            ("plain and formatted key clash", edit('key = "dirIn"', 'key = "sendBtn"'), "key 'sendBtn' is used by"),
            ("missing key", edit('key = "shareBtn"\n', ""), "missing or malformed key"),
            ("missing parameter list", edit('params = ["count"]\n', ""), "missing or empty parameter list"),
            ("duplicate parameter", edit('params = ["name", "percent"]', 'params = ["name", "name"]'),
             "parameter listed more than once"),
            ("unknown placeholder", edit('"{n}m ago"', '"{m}m ago"'), "placeholder {m} is not a parameter"),
            ("unused parameter", edit('"Sending to {peer}"', '"Sending to"'), "parameter 'peer' does not appear"),
            ("stray brace", edit('"Text from {peer}"', '"Text from {peer}}"'), "unbalanced brace"),
            ("empty text", edit('en = "Send"\n', 'en = ""\n'), "empty text"),
            ("missing language", edit('zh-Hans = "取消"\n', ""), "zh-Hans: missing text"),
            ("unknown field", edit('key = "openBtn"\n', 'key = "openBtn"\nfr = "Ouvrir"\n'), "unknown field 'fr'"),
            ("reserved character", edit('en = "Share"', 'en = "Sh\\ue000are"'), "reserved character"),
            ("count changed", edit("plain-count = 59", "plain-count = 60"), "plain 59: missing"),
            ("not TOML", real_table() + "\n[[plain]\n", "cannot read the table"),
        ]
        for name, text, problem in cases:
            with self.subTest(name):
                rc, err, wrote = run(text)
                self.assertEqual(rc, 1, err)
                self.assertIn(problem, err)
                self.assertFalse(wrote)


if __name__ == "__main__":
    GENERATOR, TABLE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
