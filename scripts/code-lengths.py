#!/usr/bin/env python3
"""The longest functions and files of a C++ tree.

    scripts/code-lengths.py [--top N] [FOLDER ...]   (default: src)

A function is counted from the first line of its signature to the line of
its closing brace. The parse counts braces after removing comments, string
and character literals: a brace block whose header (the text since the last
';', '{' or '}' at the same depth) has a parameter list and is no
namespace, record or initialiser is a function body; functions defined in a
class body count under Class::Name; lambdas and blocks inside a function are
part of it. Preprocessor lines are skipped. That is enough for this tree's
code, not for C++ in general (a macro that opens a brace would fool it).
"""

import argparse
import os
import re
import sys

SOURCE_ENDINGS = (".cpp", ".h", ".cc", ".hpp")
RECORD_WORDS = ("struct", "class", "union")
TRANSPARENT_WORDS = ("namespace", "extern")


def strip_code(text):
    """The text with comments, literals and preprocessor lines blanked, so
    that braces and parentheses in them do not count; line ends are kept."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A directive runs to the line end (continued lines included).
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append("\n")
                    i += 2
                    continue
                i += 1
            continue
        if c == "/" and text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if c == "/" and text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
            continue
        if c == "R" and text.startswith('R"', i):
            match = re.match(r'R"([^(]*)\(', text[i:])
            if match:
                close = ")" + match.group(1) + '"'
                end = text.find(close, i + len(match.group(0)))
                end = n if end < 0 else end + len(close)
                out.append('""' + "\n" * text.count("\n", i, end))
                i = end
                continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
            continue
        out.append(c)
        line_start = c == "\n" or (line_start and c in " \t")
        i += 1
    return "".join(out)


def function_name(header):
    """The qualified name of a function whose header this is, or None."""
    flat = " ".join(header.split())
    first_word = flat.split(" ", 1)[0] if flat else ""
    if first_word in RECORD_WORDS + TRANSPARENT_WORDS + ("enum", "template") and "(" not in flat:
        return None
    paren = flat.find("(")
    if paren < 0 or ")" not in flat:
        return None
    before = flat[:paren]
    # An initialiser (a lambda or a braced value assigned to a name) is no
    # function, nor is a control statement or a record's base list.
    if "=" in before.replace("operator=", "").replace("operator==", ""):
        return None
    if re.match(r"(template\s*<.*>\s*)?(struct|class|union|enum)\b", flat):
        return None
    names = re.findall(r"[A-Za-z_~][\w:~]*(?:operator\s*\S+?)?", before)
    if not names:
        return None
    name = names[-1]
    if name in ("if", "for", "while", "switch", "catch", "return", "sizeof"):
        return None
    return name


def record_name(header):
    match = re.search(r"\b(?:struct|class|union)\s+(\w+)", header)
    return match.group(1) if match else "?"


def functions_of(path):
    """(lines, qualified name, first line) of every function defined in the file."""
    with open(path, encoding="utf-8", errors="replace") as f:
        code = strip_code(f.read())
    found = []
    # Each open scope: (kind, name, first line of a function); kinds are
    # "scope" (namespace, record: functions inside count), "function" and
    # "block" (an initialiser or enum: nothing inside counts).
    scopes = []
    header_start = 0
    line = 1
    for pos, c in enumerate(code):
        if c == "\n":
            line += 1
            continue
        if c not in "{};":
            continue
        inside_function = any(kind in ("function", "block") for kind, _, _ in scopes)
        if c == "{" and not inside_function:
            header = code[header_start:pos]
            # The header's first line: its leading blank lines skipped.
            stripped = header.lstrip()
            first_line = line - header.count("\n") + header[: len(header) - len(stripped)].count("\n")
            words = stripped.split()
            name = function_name(header)
            if name is not None:
                prefix = "::".join(n for kind, n, _ in scopes if kind == "record")
                scopes.append(("function", f"{prefix}::{name}" if prefix else name, first_line))
            elif words and words[0] in TRANSPARENT_WORDS:
                scopes.append(("scope", "", 0))
            elif re.match(r"(template\s*<.*>\s*)?(struct|class|union)\b", " ".join(words)) and "=" not in header:
                scopes.append(("record", record_name(header), 0))
            else:
                scopes.append(("block", "", 0))
            header_start = pos + 1
        elif c == "{":
            scopes.append(("inner", "", 0))
        elif c == "}":
            if scopes:
                kind, name, first_line = scopes.pop()
                if kind == "function":
                    found.append((line - first_line + 1, name, first_line))
            header_start = pos + 1
        elif c == ";" and not inside_function:
            header_start = pos + 1
    return found


def source_files(folders):
    for folder in folders:
        for root, _, names in os.walk(folder):
            for name in sorted(names):
                if name.endswith(SOURCE_ENDINGS):
                    yield os.path.join(root, name)


def main():
    parser = argparse.ArgumentParser(description="The longest functions and files of a C++ tree.")
    parser.add_argument("folders", nargs="*", default=["src"])
    parser.add_argument("--top", type=int, default=10, help="how many of each to list (10)")
    parser.add_argument("--over", type=int, nargs=2, metavar=("FUNCTION_LINES", "FILE_LINES"),
                        default=(60, 400), help="the limits counted as over (60 400)")
    args = parser.parse_args()
    functions, files = [], []
    for path in source_files(args.folders):
        with open(path, encoding="utf-8", errors="replace") as f:
            files.append((sum(1 for _ in f), path))
        functions.extend((lines, name, path, first) for lines, name, first in functions_of(path))
    functions.sort(key=lambda f: (-f[0], f[2], f[3]))
    files.sort(key=lambda f: (-f[0], f[1]))
    function_limit, file_limit = args.over
    print(f"Longest functions ({sum(1 for f in functions if f[0] > function_limit)} over {function_limit} lines):")
    for lines, name, path, first in functions[: args.top]:
        print(f"  {lines:5d}  {name}  ({path}:{first})")
    print(f"Longest files ({sum(1 for f in files if f[0] > file_limit)} over {file_limit} lines):")
    for lines, path in files[: args.top]:
        print(f"  {lines:5d}  {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
