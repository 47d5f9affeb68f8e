#!/usr/bin/env python3
"""Runs the shell blocks of README.md (and the marked ones of docs/*.md) as a
new user would: in a fresh copy of the checkout whose build/bin is the build
tree's, each block from the copy's root. Each block must exit 0, every out/...
file it names must exist afterwards, and at the end nothing outside ignored
folders may have been written or changed.

A block is chosen by an HTML comment on the line before its fence:
  <!-- docs-test: skip (why) -->        never run
  <!-- docs-test: run -->               run (needed in docs/; README runs by default)
  <!-- docs-test: run, needs X, Y -->   run where X and Y are present: OpenVDB
                                        (kxrun writes .vdb), or a program on PATH

usage: run_doc_commands.py --source DIR --bin DIR --scratch DIR
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

FENCE = re.compile(r"^(\s*)```(\w*)\s*$")
MARK = re.compile(r"^\s*<!--\s*docs-test:\s*(.*?)\s*-->\s*$")
# A path under out/ as a command names it; a comment is not a command.
OUT_PATH = re.compile(r"(?<![\w/.])out/[\w./-]+")


class Block:
    def __init__(self, path, line, text, mark):
        self.path, self.line, self.text, self.mark = path, line, text, mark

    def where(self):
        return f"{self.path}:{self.line}"


def blocks_of(root, relative):
    """Every sh block of one Markdown file, with the mark before it (or None)."""
    lines = open(os.path.join(root, relative), encoding="utf-8").read().split("\n")
    found = []
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        indent, lang = m.group(1), m.group(2)
        start = i
        body = []
        i += 1
        while i < len(lines) and not FENCE.match(lines[i]):
            body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i])
            i += 1
        i += 1  # the closing fence
        if lang != "sh":
            continue
        mark = None
        before = start - 1
        while before >= 0 and not lines[before].strip():
            before -= 1
        if before >= 0:
            mm = MARK.match(lines[before])
            if mm:
                mark = mm.group(1)
        found.append(Block(relative, start + 1, "\n".join(body) + "\n", mark))
    return found


def has_surface(bin_dir):
    out = subprocess.run([os.path.join(bin_dir, "kxrun"), "--version"], capture_output=True,
                         text=True, check=True).stdout
    return ".vdb" in out


def decide(block, surface):
    """(run, why) for one block."""
    in_readme = block.path == "README.md"
    if block.mark is None:
        return (in_readme, "README block" if in_readme else "not marked to run")
    if block.mark.startswith("skip"):
        return (False, block.mark)
    if not block.mark.startswith("run"):
        raise SystemExit(f"{block.where()}: unknown docs-test mark '{block.mark}'")
    needs = [n.strip() for n in block.mark[len("run"):].lstrip(",").replace("needs", "", 1).split(",")
             if n.strip()]
    for need in needs:
        if need == "OpenVDB":
            if not surface:
                return (False, "this build has no OpenVDB outputs")
        elif shutil.which(need) is None:
            return (False, f"{need} is not installed")
    return (True, block.mark)


def copy_checkout(source, scratch):
    """The working tree's tracked files, as a fresh repository of their own."""
    if os.path.exists(scratch):
        shutil.rmtree(scratch)
    os.makedirs(scratch)
    files = subprocess.run(["git", "-C", source, "ls-files", "-z"], capture_output=True,
                           check=True).stdout.decode().split("\0")
    for f in files:
        src = os.path.join(source, f)
        if not f or not os.path.lexists(src) or os.path.isdir(src):
            continue
        dst = os.path.join(scratch, f)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copy2(src, dst, follow_symlinks=False)
    git = ["git", "-C", scratch, "-c", "user.name=docs test", "-c", "user.email=docs@test"]
    subprocess.run(git[:3] + ["init", "-q"], check=True)
    subprocess.run(git + ["add", "-A"], check=True)
    subprocess.run(git + ["commit", "-q", "-m", "the checkout"], check=True)


def changed_outside_ignored(scratch):
    return subprocess.run(["git", "-C", scratch, "status", "--porcelain", "--untracked-files=all"],
                          capture_output=True, text=True, check=True).stdout.strip()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--bin", required=True)
    ap.add_argument("--scratch", required=True)
    args = ap.parse_args()
    source, bin_dir, scratch = (os.path.abspath(p) for p in (args.source, args.bin, args.scratch))

    docs = ["README.md"] + sorted(
        os.path.join("docs", f) for f in os.listdir(os.path.join(source, "docs")) if f.endswith(".md"))
    blocks = [b for d in docs for b in blocks_of(source, d)]
    surface = has_surface(bin_dir)

    copy_checkout(source, scratch)
    # The quick start's build, reused: build/ is a folder (so that git
    # ignores it) whose bin is the build tree's.
    os.makedirs(os.path.join(scratch, "build"))
    os.symlink(bin_dir, os.path.join(scratch, "build", "bin"))

    failures = []
    ran_readme = 0
    for b in blocks:
        run, why = decide(b, surface)
        print(f"{'run ' if run else 'skip'} {b.where()}: {why}")
        if not run:
            continue
        ran_readme += b.path == "README.md"
        try:
            r = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", b.text], cwd=scratch,
                               capture_output=True, text=True, timeout=600)
            status, output = r.returncode, r.stdout + r.stderr
        except subprocess.TimeoutExpired:
            status, output = "timeout", ""
        if status != 0:
            failures.append(f"{b.where()}: exit {status}\n{b.text}{output[-3000:]}")
            continue
        commands = "\n".join(line.split(" #", 1)[0] for line in b.text.split("\n"))
        for path in sorted(set(OUT_PATH.findall(commands))):
            if not os.path.exists(os.path.join(scratch, path.rstrip("."))):
                failures.append(f"{b.where()}: names {path}, which it did not write\n{b.text}")

    if ran_readme == 0:
        failures.append("README.md: no block ran")
    left = changed_outside_ignored(scratch)
    if left:
        failures.append("written or changed outside ignored folders:\n" + left)
    for f in failures:
        print("FAIL " + f, file=sys.stderr)
    if failures:
        return 1
    shutil.rmtree(scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
