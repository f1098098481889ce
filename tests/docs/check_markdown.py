#!/usr/bin/python3
"""Renders the manual with a CommonMark renderer (cmark-gfm, GitHub's tables)
and fails where it would not read as written.

Usage: check_markdown.py SOURCE DOC.md...

Checked for each document: every table parses as one (a paragraph holding a
line that starts with "|" is a table broken by a stray line); every link into
a document (#anchor, FILE.md, FILE.md#anchor) reaches a file and a heading of
it, with headings named as GitHub names them; nothing is left of a fence;
every code block is marked sh, text or python.
Prints one line per fault and exits 1 after any.
"""
import html
import os
import re
import subprocess
import sys

TAG = re.compile(r"<[^>]+>")


def render(path):
    run = subprocess.run(["cmark-gfm", "--unsafe", "-e", "table", "-e", "autolink", path],
                         capture_output=True, text=True, check=True)
    return run.stdout


def slug(heading_html):
    text = html.unescape(TAG.sub("", heading_html)).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(rendered):
    found, seen = set(), {}
    for m in re.finditer(r"<h[1-6][^>]*>(.*?)</h[1-6]>", rendered, re.S):
        base = slug(m.group(1))
        n = seen.get(base, 0)
        seen[base] = n + 1
        found.add(base if n == 0 else f"{base}-{n}")
    return found


def main():
    source, docs = sys.argv[1], sys.argv[2:]
    rendered = {doc: render(os.path.join(source, doc)) for doc in docs}
    faults = []
    for doc, out in rendered.items():
        for m in re.finditer(r"<p>(.*?)</p>", out, re.S):
            if any(line.lstrip().startswith("|") for line in m.group(1).split("\n")):
                faults.append(f"{doc}: a table that does not parse: {m.group(1)[:80]!r}")
            if "```" in m.group(1):
                faults.append(f"{doc}: a fence left as text: {m.group(1)[:80]!r}")
        # Every code block says what it holds: sh (a command block, run by the
        # command-block test), text or python; an indented block would escape
        # that test.
        for m in re.finditer(r"<pre><code( class=\"language-(\w+)\")?>(.*?)</code>", out, re.S):
            if m.group(2) not in ("sh", "text", "python"):
                faults.append(f"{doc}: a code block not marked sh, text or python: {m.group(3)[:60]!r}")
        for m in re.finditer(r'<a href="([^"]+)"', out):
            target = html.unescape(m.group(1))
            if re.match(r"^[a-z]+:", target):
                continue
            file, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(doc), file)) if file else doc
            if not os.path.exists(os.path.join(source, linked)):
                faults.append(f"{doc}: a link to {target}, which does not exist")
                continue
            if anchor:
                if linked not in rendered:
                    rendered_target = render(os.path.join(source, linked))
                else:
                    rendered_target = rendered[linked]
                if anchor not in anchors(rendered_target):
                    faults.append(f"{doc}: a link to {target}, a heading {linked} does not have")
    for fault in faults:
        print(fault)
    print(f"{len(docs)} documents rendered, {len(faults)} faults")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
