#!/usr/bin/python3
"""Runs the command blocks of the manual, in order, as a reader would.

Usage: run_doc_blocks.py --build BUILD --source SOURCE --work DIR DOC.md...

A command block is a fenced block whose info string is "sh". The blocks of
the documents run one after another in one shell session that starts in an
empty folder, DIR/home, which is also $HOME: the working folder and the
variables a block leaves are those the next block starts with. Before the
first block the build is installed into ~/.local (on the PATH) and the demo
corpus made in ~/corpus, which is what the set-up block of the Quick start
does on a fresh machine.

An HTML comment right before a block steers it, one directive a line:

    <!-- doc-test
    skip REASON          the block is not run (REASON is printed)
    setup                the block is the set-up the test has done itself
    needs PROGRAM        skipped, with a reason, when PROGRAM is not on the PATH
    exit N               the block must end with status N (default 0)
    figure FILE REGEX VALUE ± SPREAD
                         after the block, the first match of REGEX in FILE
                         (its group 1) must lie within VALUE ± SPREAD; the
                         document must state "VALUE ± SPREAD" somewhere
    -->

A block fails when it ends with another status than stated (every command
runs under set -e -o pipefail), or a figure is outside its spread. Prints a
line per block and a last line with the counts; exits 1 after any failure.
"""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import time

FENCE = re.compile(r"^(```+|~~~+)\s*(\S*)")
DIRECTIVE = re.compile(r"^<!--\s*doc-test\b(.*?)-->", re.S)


class Block:
    def __init__(self, doc, line, code, directives):
        self.doc, self.line, self.code = doc, line, code
        self.skip = None
        self.setup = False
        self.needs = []
        self.exit = 0
        self.figures = []
        for d in directives:
            word, _, rest = d.partition(" ")
            rest = rest.strip()
            if word == "skip":
                self.skip = rest or "no reason given"
            elif word == "setup":
                self.setup = True
            elif word == "needs":
                self.needs += rest.split()
            elif word == "exit":
                self.exit = int(rest)
            elif word == "figure":
                parts = shlex.split(rest)
                if len(parts) != 5 or parts[3] != "±":
                    raise SystemExit(f"{doc}:{line}: figure needs FILE REGEX VALUE ± SPREAD, not {rest!r}")
                self.figures.append((parts[0], parts[1], parts[2], parts[4]))
            else:
                raise SystemExit(f"{doc}:{line}: unknown directive {d!r}")

    def where(self):
        return f"{self.doc}:{self.line}"


def read_blocks(path, name):
    """The command blocks of a Markdown file with the directives before them."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    lines = text.split("\n")
    blocks = []
    pending = []          # directives of the last comment, until a non-blank line
    k = 0
    while k < len(lines):
        line = lines[k]
        if line.startswith("<!--"):
            end = k
            while "-->" not in lines[end]:
                end += 1
            comment = "\n".join(lines[k:end + 1])
            m = DIRECTIVE.match(comment)
            pending = [d.strip() for d in m.group(1).split("\n") if d.strip()] if m else []
            k = end + 1
            continue
        m = FENCE.match(line)
        if m:
            fence, info = m.group(1), m.group(2)
            end = k + 1
            while end < len(lines) and not lines[end].startswith(fence):
                end += 1
            if info == "sh":
                blocks.append(Block(name, k + 1, "\n".join(lines[k + 1:end]), pending))
            elif pending:
                raise SystemExit(f"{name}:{k + 1}: a doc-test comment before a block that is not sh")
            pending = []
            k = end + 1
            continue
        if line.strip():
            if pending:
                raise SystemExit(f"{name}:{k + 1}: a doc-test comment not right before a block")
            pending = []
        k += 1
    return blocks, text


# The shell session: each block runs in a fresh bash that first takes the
# folder and the variables the previous block left.
SAVE_STATE = r'''
__doc_save() {
  pwd > "$__DOC_STATE/cwd"
  declare -p | grep -Ev '^declare -[a-zA-Z]*r|^declare -[-a-zA-Z]* (BASH[A-Z_]*|SHELLOPTS|BASHOPTS|EUID|PPID|UID|SHLVL|_|PWD|OLDPWD|PIPESTATUS|FUNCNAME|GROUPS|__DOC_STATE|DIRSTACK|RANDOM|SECONDS|LINENO|HISTCMD|EPOCHREALTIME|EPOCHSECONDS|SRANDOM|COLUMNS|LINES)=' > "$__DOC_STATE/vars" 2>/dev/null || true
}
trap __doc_save EXIT
'''


def run_block(block, state, env, timeout):
    with open(os.path.join(state, "cwd")) as f:
        cwd = f.read().strip()
    script = (f"cd {shlex.quote(cwd)}\n. {shlex.quote(os.path.join(state, 'vars'))} 2>/dev/null\n"
              + SAVE_STATE + "set -e -o pipefail\n" + block.code + "\n")
    path = os.path.join(state, "block.sh")
    with open(path, "w") as f:
        f.write(script)
    started = time.time()
    try:
        run = subprocess.run(["bash", path], env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        status, output = run.returncode, run.stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired as e:
        status, output = None, (e.stdout or b"").decode("utf-8", "replace")
    return status, output, time.time() - started


def check_figure(figure, cwd, text):
    file, regex, value, spread = figure
    if f"{value} ± {spread}" not in text:
        return f"the document does not state {value} ± {spread}"
    try:
        with open(os.path.join(cwd, os.path.expanduser(file)), encoding="utf-8", errors="replace") as f:
            content = f.read()
    except OSError as e:
        return f"cannot read {file}: {e.strerror}"
    m = re.search(regex, content, re.M)
    if not m:
        return f"{file} has no match of {regex}"
    got = float(m.group(1))
    if abs(got - float(value)) > float(spread) + 1e-12:
        return f"{file}: {got} is outside {value} ± {spread}"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--timeout", type=float, default=900, help="seconds per block")
    parser.add_argument("docs", nargs="+")
    args = parser.parse_args()

    blocks, texts = [], {}
    for doc in args.docs:
        found, text = read_blocks(os.path.join(args.source, doc), doc)
        blocks += found
        texts[doc] = text

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    home = os.path.join(work, "home")
    state = os.path.join(work, "state")
    os.makedirs(home)
    os.makedirs(state)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("CORVANE_", "OMPI_", "OPENBLAS_"))}
    env.update(HOME=home, LC_ALL="C", PATH=os.path.join(home, ".local", "bin") + ":" + os.environ["PATH"],
               __DOC_STATE=state)
    # What the Quick start's set-up does: the programs in ~/.local, a corpus in ~/corpus.
    subprocess.run(["cmake", "--install", args.build, "--prefix", os.path.join(home, ".local")],
                   check=True, stdout=subprocess.DEVNULL)
    corpus = subprocess.run([os.path.join(args.source, "scripts", "make-corpus.sh"), "--no-install",
                             os.path.join(home, "corpus")], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if corpus.returncode != 0:
        print(corpus.stdout.decode("utf-8", "replace"))
        sys.exit("the demo corpus could not be made (festival and speech-tools are needed)")
    with open(os.path.join(state, "cwd"), "w") as f:
        f.write(home + "\n")
    open(os.path.join(state, "vars"), "w").close()

    ran = skipped = figures = failed = 0
    for block in blocks:
        reason = block.skip
        if block.setup:
            reason = "the set-up: the test installed its build into ~/.local and made ~/corpus"
        missing = [p for p in block.needs if shutil.which(p, path=env["PATH"]) is None]
        if reason is None and missing:
            reason = f"needs {', '.join(missing)}, which this machine lacks"
        if reason:
            skipped += 1
            print(f"{block.where()}: skipped: {reason}", flush=True)
            continue
        ran += 1
        status, output, seconds = run_block(block, state, env, args.timeout)
        problems = []
        if status != block.exit:
            problems.append(f"ended with status {status}, the manual says {block.exit}")
        with open(os.path.join(state, "cwd")) as f:
            cwd = f.read().strip()
        for figure in block.figures:
            figures += 1
            problem = check_figure(figure, cwd, texts[block.doc])
            if problem:
                problems.append(problem)
        if problems:
            failed += 1
            print(f"{block.where()}: FAILED after {seconds:.0f} s: {'; '.join(problems)}\n"
                  f"--- the block:\n{block.code}\n--- its output (last 40 lines):\n"
                  + "\n".join(output.rstrip("\n").split("\n")[-40:]) + "\n---", flush=True)
        else:
            print(f"{block.where()}: ok in {seconds:.0f} s"
                  + (f", {len(block.figures)} figure(s) within their spread" if block.figures else ""),
                  flush=True)
    print(f"{len(blocks)} command blocks: {ran} run, {skipped} skipped, {failed} failed; "
          f"{figures} figures checked")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
