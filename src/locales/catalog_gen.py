#!/usr/bin/env python3
"""Generates the C++ message catalog from messages.toml.

Usage: catalog_gen.py TABLE HEADER SOURCE

Checks the table first and writes nothing when it is broken: every index from 0 to the declared
count exactly once, unique keys and parameter names, a text for every built-in language, no empty
text, and patterns whose placeholders are exactly the declared parameters. A broken table ends the
build with exit status 1 and one line per problem on stderr.
"""

import os
import re
import sys
import tomllib

KEY_RE = re.compile(r"^[a-z][A-Za-z0-9]*$")
PARAM_RE = re.compile(r"^[a-z][A-Za-z0-9_]*$")
TAG_RE = re.compile(r"^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})*$")
PLACEHOLDER_RE = re.compile(r"\{([^{}]*)\}")

# Parameter names become C++ parameter names.
CXX_KEYWORDS = {
    "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char", "class",
    "const", "constexpr", "continue", "default", "delete", "do", "double", "else", "enum",
    "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int",
    "long", "mutable", "namespace", "new", "not", "nullptr", "operator", "or", "private",
    "protected", "public", "register", "return", "short", "signed", "sizeof", "static", "struct",
    "switch", "template", "this", "throw", "true", "try", "typedef", "typename", "union",
    "unsigned", "using", "virtual", "void", "volatile", "while", "xor", "scope", "self",
}

# The argument markers of pseudo-localisation must never occur in a built-in text.
MARKERS = ("\ue000", "\ue001")

MAX_TEXT_BYTES = 0xFFFF  # lengths are stored as 16-bit values


class TableError(Exception):
    pass


def parse_pattern(pattern, params, where, problems):
    """Splits a pattern into literal and argument pieces: a list of (literal, arg_index or -1)."""
    pieces = []
    used = set()
    pos = 0
    for m in PLACEHOLDER_RE.finditer(pattern):
        literal = pattern[pos:m.start()]
        if "{" in literal or "}" in literal:
            problems.append(f"{where}: unbalanced brace in {pattern!r}")
        if literal:
            pieces.append((literal, -1))
        name = m.group(1)
        if name not in params:
            problems.append(f"{where}: placeholder {{{name}}} is not a parameter")
        else:
            pieces.append(("", params.index(name)))
            used.add(name)
        pos = m.end()
    tail = pattern[pos:]
    if "{" in tail or "}" in tail:
        problems.append(f"{where}: unbalanced brace in {pattern!r}")
    if tail:
        pieces.append((tail, -1))
    for name in params:
        if name not in used:
            problems.append(f"{where}: parameter {name!r} does not appear in the pattern")
    return pieces


def check_text(value, where, problems):
    if not isinstance(value, str):
        problems.append(f"{where}: not a string")
        return False
    if value == "":
        problems.append(f"{where}: empty text")
        return False
    if any(m in value for m in MARKERS) or "\0" in value:
        problems.append(f"{where}: contains a reserved character")
        return False
    if len(value.encode("utf-8")) > MAX_TEXT_BYTES:
        problems.append(f"{where}: longer than {MAX_TEXT_BYTES} bytes")
        return False
    return True


def check_entries(table, section, count_key, languages, problems, formatted):
    entries = table.get(section)
    count = table.get(count_key)
    if not isinstance(count, int) or isinstance(count, bool) or count <= 0:
        problems.append(f"{count_key} must be a positive integer")
        return []
    if not isinstance(entries, list):
        problems.append(f"no [[{section}]] entries")
        return []
    by_index = {}
    claimed = set()
    allowed = {"index", "key"} | set(languages) | ({"params"} if formatted else set())
    for n, e in enumerate(entries):
        where = f"{section} entry {n + 1}"
        if not isinstance(e, dict):
            problems.append(f"{where}: not a table")
            continue
        for field in e:
            if field not in allowed:
                problems.append(f"{where}: unknown field {field!r}")
        idx = e.get("index")
        if not isinstance(idx, int) or isinstance(idx, bool):
            problems.append(f"{where}: missing or non-integer index")
            continue
        where = f"{section} {idx}"
        if idx in claimed:
            problems.append(f"{where}: index appears more than once")
            continue
        if not 0 <= idx < count:
            problems.append(f"{where}: index outside 0..{count - 1}")
            continue
        claimed.add(idx)
        key = e.get("key")
        if not isinstance(key, str) or not KEY_RE.match(key):
            problems.append(f"{where}: missing or malformed key {key!r}")
            continue
        entry = {"index": idx, "key": key, "texts": []}
        ok = True
        params = []
        if formatted:
            params = e.get("params")
            if not isinstance(params, list) or not params:
                problems.append(f"{where} ({key}): missing or empty parameter list")
                continue
            for p in params:
                if not isinstance(p, str) or not PARAM_RE.match(p) or p in CXX_KEYWORDS:
                    problems.append(f"{where} ({key}): malformed parameter name {p!r}")
                    ok = False
            if ok and len(set(params)) != len(params):
                problems.append(f"{where} ({key}): parameter listed more than once")
                ok = False
            entry["params"] = params
        for lang in languages:
            value = e.get(lang)
            lwhere = f"{where} ({key}) {lang}"
            if value is None:
                problems.append(f"{lwhere}: missing text")
                ok = False
                continue
            if not check_text(value, lwhere, problems):
                ok = False
                continue
            if formatted and ok:
                entry["texts"].append(parse_pattern(value, params, lwhere, problems))
            else:
                entry["texts"].append(value)
        if ok:
            by_index[idx] = entry
    for idx in range(count):
        if idx not in claimed:
            problems.append(f"{section} {idx}: missing")
    return [by_index[i] for i in sorted(by_index)]


def load(path):
    try:
        with open(path, "rb") as f:
            table = tomllib.load(f)
    except (OSError, tomllib.TOMLDecodeError) as e:
        raise TableError([f"cannot read the table: {e}"])
    problems = []
    languages = table.get("languages")
    if (not isinstance(languages, list) or not languages
            or not all(isinstance(t, str) and TAG_RE.match(t) for t in languages)):
        problems.append("languages must be a non-empty list of language tags")
        languages = []
    elif len(set(languages)) != len(languages):
        problems.append("a language is listed more than once")
    known = {"languages", "plain-count", "formatted-count", "plain", "formatted"}
    for k in table:
        if k not in known:
            problems.append(f"unknown top-level field {k!r}")
    plain = check_entries(table, "plain", "plain-count", languages, problems, formatted=False)
    fmt = check_entries(table, "formatted", "formatted-count", languages, problems, formatted=True)
    seen = {}
    for kind, entries in (("plain", plain), ("formatted", fmt)):
        for e in entries:
            if e["key"] in seen:
                problems.append(f"key {e['key']!r} is used by {seen[e['key']]} and {kind} {e['index']}")
            else:
                seen[e["key"]] = f"{kind} {e['index']}"
    if problems:
        raise TableError(problems)
    return languages, plain, fmt


def cxx_string(s):
    """A C++ string literal holding the UTF-8 bytes of s; non-ASCII as octal escapes."""
    out = ['"']
    for b in s.encode("utf-8"):
        c = chr(b)
        if c == '"' or c == "\\":
            out.append("\\" + c)
        elif 0x20 <= b < 0x7F and c != "?":
            out.append(c)
        else:
            out.append("\\%03o" % b)
    out.append('"')
    return "".join(out)


def upper_first(key):
    return key[0].upper() + key[1:]


def sv_params(params):
    return ", ".join(f"std::string_view {p}" for p in params)


def gen_header(languages, plain, fmt):
    h = []
    w = h.append
    w("// Generated by catalog_gen.py from messages.toml; edit the table, not this file.")
    w("#pragma once")
    w("")
    for inc in ("array", "cstddef", "cstdint", "functional", "map", "optional", "span", "string",
                "string_view"):
        w(f"#include <{inc}>")
    w("")
    w("namespace zelvi {")
    w("")
    w("class CatalogScope;")
    w("")
    w(f"inline constexpr std::size_t kPlainCount = {len(plain)};")
    w(f"inline constexpr std::size_t kFormattedCount = {len(fmt)};")
    w(f"inline constexpr std::size_t kLanguageCount = {len(languages)};")
    w("")
    w("// The plain messages; the value is the fixed index.")
    w("enum class PlainKey : std::uint8_t {")
    for e in plain:
        w(f"    {e['key']} = {e['index']},")
    w("};")
    w("")
    w("// The formatted messages, in definition order.")
    w("enum class FormattedKey : std::uint8_t {")
    for e in fmt:
        w(f"    {e['key']} = {e['index']},")
    w("};")
    w("")
    w("// A formatted message as it is defined to the platform: its key and ordered parameter names.")
    w("struct MessageSpec {")
    w("    std::string_view key;")
    w("    std::span<const std::string_view> params;")
    w("};")
    w("")
    w("// One piece of a built-in pattern: literal text, or the argument with index `arg`.")
    w("struct PatternPiece {")
    w("    std::string_view literal;")
    w("    int arg { -1 };")
    w("};")
    w("")
    w("// The built-in languages; index 0 is the root of every fallback.")
    w("std::span<const std::string_view> builtinLanguages();")
    w("// The plain keys in index order.")
    w("std::span<const std::string_view> plainKeys();")
    w("std::span<const MessageSpec> messageSpecs();")
    w("std::string_view plainKeyName(PlainKey key);")
    w("std::optional<PlainKey> plainKeyOf(std::string_view key);")
    w("std::optional<FormattedKey> formattedKeyOf(std::string_view key);")
    w("// The built-in text of `key` in builtinLanguages()[language].")
    w("std::string_view builtinText(std::size_t language, PlainKey key);")
    w("std::span<const PatternPiece> builtinPattern(std::size_t language, FormattedKey key);")
    w("")
    w("// A per-language bundle of translations: texts by key, then one formatter per formatted")
    w("// message, in definition order. An empty formatter means the bundle has none for that message.")
    w("struct Translation {")
    w("    std::map<std::string, std::string, std::less<>> Texts;")
    for e in fmt:
        args = ", ".join("std::string_view" for _ in e["params"])
        w(f"    std::function<std::string({args})> {upper_first(e['key'])};")
    w("};")
    w("")
    w("// Runs the bundle's formatter for `key` on `args` (one per parameter); nullopt when the bundle")
    w("// has no formatter for it.")
    w("std::optional<std::string> callTranslation(const Translation& translation, FormattedKey key,")
    w("                                           std::span<const std::string_view> args);")
    w("")
    w("// One named operation per formatted message, for a type with")
    w("// `std::string format(FormattedKey, std::span<const std::string_view>) const`.")
    w("template <typename Self>")
    w("class MessagesOps {")
    w("public:")
    for e in fmt:
        ps = e["params"]
        w(f"    std::string {upper_first(e['key'])}({sv_params(ps)}) const")
        w("    {")
        w(f"        const std::array<std::string_view, {len(ps)}> args {{ {', '.join(ps)} }};")
        w(f"        return static_cast<const Self&>(*this).format(FormattedKey::{e['key']}, args);")
        w("    }")
    w("};")
    w("")
    w("// One accessor per plain message: the text for the scope's language.")
    for e in plain:
        w(f"std::string {upper_first(e['key'])}(const CatalogScope& scope);")
    w("")
    w("// One function per formatted message: the text for the scope's language.")
    for e in fmt:
        w(f"std::string {upper_first(e['key'])}(const CatalogScope& scope, {sv_params(e['params'])});")
    w("")
    w("} // namespace zelvi")
    return "\n".join(h) + "\n"


def gen_source(languages, plain, fmt, header_name):
    c = []
    w = c.append
    w("// Generated by catalog_gen.py from messages.toml; edit the table, not this file.")
    w(f'#include "{header_name}"')
    w("")
    w('#include "locales/messages.h"')
    w("")
    w("#include <algorithm>")
    w("")
    w("namespace zelvi {")
    w("")
    w("namespace {")
    w("")
    w("template <std::size_t N>")
    w("constexpr std::array<std::uint32_t, N> prefixSums(const std::array<std::uint16_t, N>& lengths)")
    w("{")
    w("    std::array<std::uint32_t, N> out {};")
    w("    std::uint32_t sum = 0;")
    w("    for (std::size_t i = 0; i < N; ++i) {")
    w("        out[i] = sum;")
    w("        sum += lengths[i];")
    w("    }")
    w("    return out;")
    w("}")
    w("")
    w("constexpr std::array<std::string_view, kLanguageCount> kLanguages {")
    for lang in languages:
        w(f"    {cxx_string(lang)},")
    w("};")
    w("")
    w("constexpr std::array<std::string_view, kPlainCount> kPlainKeys {")
    for e in plain:
        w(f"    {cxx_string(e['key'])},")
    w("};")
    w("")
    w("// Per language: all plain texts concatenated, and the byte length of each.")
    for li, lang in enumerate(languages):
        w(f"// {lang}")
        w(f"constexpr char kTexts{li}[] =")
        for e in plain:
            w(f"    {cxx_string(e['texts'][li])}")
        w("    ;")
        lengths = ", ".join(str(len(e["texts"][li].encode("utf-8"))) for e in plain)
        w(f"constexpr std::array<std::uint16_t, kPlainCount> kLengths{li} {{ {lengths} }};")
        w(f"constexpr auto kOffsets{li} = prefixSums(kLengths{li});")
        total = sum(len(e["texts"][li].encode("utf-8")) for e in plain)
        w(f"static_assert(sizeof(kTexts{li}) == {total} + 1);")
        w("")
    w("std::string_view slice(const char* texts, const std::array<std::uint32_t, kPlainCount>& offsets,")
    w("                       const std::array<std::uint16_t, kPlainCount>& lengths, std::size_t i)")
    w("{")
    w("    return std::string_view(texts + offsets[i], lengths[i]);")
    w("}")
    w("")
    for e in fmt:
        names = ", ".join(cxx_string(p) for p in e["params"])
        w(f"constexpr std::array<std::string_view, {len(e['params'])}> kParams{e['index']} {{ {names} }};")
    w("")
    w("const std::array<MessageSpec, kFormattedCount> kSpecs {")
    for e in fmt:
        w(f"    MessageSpec {{ {cxx_string(e['key'])}, kParams{e['index']} }},")
    w("};")
    w("")
    for li, lang in enumerate(languages):
        for e in fmt:
            pieces = ", ".join(
                f"PatternPiece {{ {cxx_string(lit)}, {arg} }}" for lit, arg in e["texts"][li])
            n = len(e["texts"][li])
            w(f"constexpr std::array<PatternPiece, {n}> kPattern{li}_{e['index']} {{ {pieces} }};")
    w("")
    w("const std::array<std::array<std::span<const PatternPiece>, kFormattedCount>, kLanguageCount> kPatterns {{")
    for li, _ in enumerate(languages):
        row = ", ".join(f"kPattern{li}_{e['index']}" for e in fmt)
        w(f"    {{ {row} }},")
    w("}};")
    w("")
    w("} // namespace")
    w("")
    w("std::span<const std::string_view> builtinLanguages() { return kLanguages; }")
    w("std::span<const std::string_view> plainKeys() { return kPlainKeys; }")
    w("std::span<const MessageSpec> messageSpecs() { return kSpecs; }")
    w("")
    w("std::string_view plainKeyName(PlainKey key) { return kPlainKeys[static_cast<std::size_t>(key)]; }")
    w("")
    w("std::optional<PlainKey> plainKeyOf(std::string_view key)")
    w("{")
    w("    auto it = std::find(kPlainKeys.begin(), kPlainKeys.end(), key);")
    w("    if (it == kPlainKeys.end())")
    w("        return std::nullopt;")
    w("    return static_cast<PlainKey>(it - kPlainKeys.begin());")
    w("}")
    w("")
    w("std::optional<FormattedKey> formattedKeyOf(std::string_view key)")
    w("{")
    w("    for (std::size_t i = 0; i < kSpecs.size(); ++i)")
    w("        if (kSpecs[i].key == key)")
    w("            return static_cast<FormattedKey>(i);")
    w("    return std::nullopt;")
    w("}")
    w("")
    w("std::string_view builtinText(std::size_t language, PlainKey key)")
    w("{")
    w("    auto i = static_cast<std::size_t>(key);")
    w("    switch (language) {")
    for li, _ in enumerate(languages):
        w(f"    case {li}:")
        w(f"        return slice(kTexts{li}, kOffsets{li}, kLengths{li}, i);")
    w("    default:")
    w("        return {};")
    w("    }")
    w("}")
    w("")
    w("std::span<const PatternPiece> builtinPattern(std::size_t language, FormattedKey key)")
    w("{")
    w("    if (language >= kLanguageCount)")
    w("        return {};")
    w("    return kPatterns[language][static_cast<std::size_t>(key)];")
    w("}")
    w("")
    w("std::optional<std::string> callTranslation(const Translation& translation, FormattedKey key,")
    w("                                           std::span<const std::string_view> args)")
    w("{")
    w("    auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : std::string_view {}; };")
    w("    switch (key) {")
    for e in fmt:
        field = upper_first(e["key"])
        call = ", ".join(f"arg({i})" for i in range(len(e["params"])))
        w(f"    case FormattedKey::{e['key']}:")
        w(f"        if (translation.{field})")
        w(f"            return translation.{field}({call});")
        w("        return std::nullopt;")
    w("    }")
    w("    return std::nullopt;")
    w("}")
    w("")
    for e in plain:
        w(f"std::string {upper_first(e['key'])}(const CatalogScope& scope) "
          f"{{ return textFor(scope, PlainKey::{e['key']}); }}")
    w("")
    for e in fmt:
        name = upper_first(e["key"])
        w(f"std::string {name}(const CatalogScope& scope, {sv_params(e['params'])})")
        w("{")
        w(f"    return For(scope).{name}({', '.join(e['params'])});")
        w("}")
    w("")
    w("} // namespace zelvi")
    return "\n".join(c) + "\n"


def write(path, text):
    # Through a temporary file, so that a failed run never leaves half a file behind.
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    if len(argv) != 4:
        print("usage: catalog_gen.py TABLE HEADER SOURCE", file=sys.stderr)
        return 2
    table, header, source = argv[1:]
    try:
        languages, plain, fmt = load(table)
    except TableError as e:
        for p in e.args[0]:
            print(f"catalog_gen: {table}: {p}", file=sys.stderr)
        return 1
    write(header, gen_header(languages, plain, fmt))
    write(source, gen_source(languages, plain, fmt, "locales/" + os.path.basename(header)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
