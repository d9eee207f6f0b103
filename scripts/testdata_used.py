#!/usr/bin/env python3
"""Which test data files the tests and the fuzz seed lists read, and the copy of the generated ones
into the project.

    scripts/testdata_used.py [--prune] [BUILD_DIR]

The outside folder is ../shared/testdata beside the checkout (or $PRAVIK_TESTDATA). The script

 1. builds BUILD_DIR (default: build, configured with the tests) and runs the whole CTest suite
    under strace with PRAVIK_TESTDATA_TRACE set: the tests then log every path they ask testdata()
    for, with their name, and read the files not yet in tests/data from the outside folder;
 2. takes every file opened below the outside folder or tests/data, and every file the seed lists
    tests/fuzz/*.seeds name;
 3. copies the files of the outside folder that are not under external/ into tests/data under the
    same path, with their rows of the outside MANIFEST.md (or of damaged/README.md) in
    tests/data/MANIFEST.md, and rewrites the seed lines testdata/<path> that are not external/ to
    tests/data/<path>; when it copied a file that was not there yet, it runs the suite again
    (a test that lists a folder sees the new files only then);
 4. writes tests/external_tests.txt, the tests that read external/ (CTest label `external`), and
    tests/data/EXTERNAL.md, where each external file they read comes from (repository, commit,
    path).

Files listed in the part of tests/data/MANIFEST.md above the copied rows were made for the project
(smaller stand-ins of outside files): they are never overwritten. Copied files that nothing reads
any more are listed at the end, and removed with --prune. The lists of the last run are kept in
BUILD_DIR/testdata_used/ (read.txt, external_tests.txt, trace.log, ctest.log).
"""
import glob
import os
import re
import shutil
import subprocess
import sys

MARKER = ("<!-- Rows below: written by scripts/testdata_used.py from the outside MANIFEST.md and damaged/README.md; "
          "a row written here by hand for a file they lack is kept. -->")
ROW = re.compile(r"^\| `([^`]+)` \|")


def main():
    args = sys.argv[1:]
    prune = "--prune" in args
    args = [a for a in args if a != "--prune"]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.join(root, args[0] if args else "build")
    outside = os.path.realpath(os.environ.get("PRAVIK_TESTDATA") or os.path.join(root, "..", "shared", "testdata"))
    if not os.path.isdir(outside):
        sys.exit(f"testdata_used: no outside folder {outside}")
    if not shutil.which("strace"):
        sys.exit("testdata_used: strace is not installed")
    data = os.path.join(root, "tests", "data")
    work = os.path.join(build, "testdata_used")
    jobs = os.environ.get("JOBS") or str(os.cpu_count())
    subprocess.run(["cmake", "--build", build, "-j", jobs], check=True, stdout=subprocess.DEVNULL)

    for attempt in range(3):
        read, external = trace_suite(root, build, work, outside, data, jobs)
        added = copy_files(root, outside, data, read)
        if not added:
            break
        print(f"testdata_used: {len(added)} files copied that were not there; running the suite again")

    with open(os.path.join(root, "tests", "external_tests.txt"), "w") as f:
        f.write("# Tests that read public sample files of other projects from the outside folder\n"
                "# (external/); written by scripts/testdata_used.py. CTest label `external`.\n")
        for name in sorted(external):
            f.write(name + "\n")
    copied, total = write_manifest(outside, data, read)
    write_external_list(outside, data, read)
    rewrite_seed_lists(root)

    own = own_files(data)
    readset = set(read)
    stale = []
    for top in sorted(d for d in os.listdir(data) if d != "external" and os.path.isdir(os.path.join(outside, d))):
        for dirpath, _, files in os.walk(os.path.join(data, top)):
            for fn in files:
                rel = os.path.relpath(os.path.join(dirpath, fn), data)
                if rel not in readset and rel not in own and os.path.isfile(os.path.join(outside, rel)):
                    stale.append(rel)
    if prune:
        for rel in stale:
            os.remove(os.path.join(data, rel))
        if stale:
            write_manifest(outside, data, read)
    print(f"testdata_used: {len(read)} files read; {len(copied)} copied files in tests/data ({total / 1e6:.1f} MB); "
          f"{len(external)} tests read external/ (tests/external_tests.txt)")
    if stale:
        print(("testdata_used: removed, read by no test: " if prune else
               "testdata_used: read by no test (--prune removes them): ") + ", ".join(stale))
    failed = [l.strip() for l in open(os.path.join(work, "ctest.log")) if l.rstrip().endswith("(Failed)")]
    if failed:
        print(f"testdata_used: {len(failed)} tests failed under the trace (their reads counted all the same; "
              f"see {work}/ctest.log)")


def trace_suite(root, build, work, outside, data, jobs):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    print("testdata_used: running the suite under strace (a few minutes)...", flush=True)
    env = dict(os.environ, PRAVIK_TESTDATA=outside, PRAVIK_TESTDATA_TRACE=os.path.join(work, "trace.log"))
    env.pop("PRAVIK_REQUIRE_EXTERNAL", None)
    with open(os.path.join(work, "ctest.log"), "w") as log:
        subprocess.run(["strace", "-f", "-qq", "--seccomp-bpf", "-e", "trace=open,openat", "-e", "status=successful",
                        "-o", os.path.join(work, "strace.log"), "ctest", "-j", jobs, "--timeout", "900"],
                       cwd=build, env=env, stdout=log, stderr=subprocess.STDOUT)
    read = set()
    pat = re.compile(r'open(?:at)?\((?:AT_FDCWD, )?"([^"]+)"')
    with open(os.path.join(work, "strace.log"), errors="replace") as f:
        for line in f:
            m = pat.search(line)
            if not m:
                continue
            p = os.path.normpath(m.group(1))
            for base in (outside, data):
                if p.startswith(base + "/") and os.path.isfile(p):
                    read.add(os.path.relpath(p, base))
    # Seed lists: testdata/<path> (outside folder or tests/data) and tests/data/<path>, globs expanded.
    for seeds in sorted(glob.glob(os.path.join(root, "tests", "fuzz", "*.seeds"))):
        for line in open(seeds):
            line = line.split("#")[0].strip()
            for prefix, base in (("testdata/", outside), ("testdata/", data), ("tests/data/", data)):
                if line.startswith(prefix):
                    for p in glob.glob(os.path.join(base, line[len(prefix):])):
                        if os.path.isfile(p):
                            read.add(os.path.relpath(p, base))
    external = set()
    trace = os.path.join(work, "trace.log")
    if os.path.exists(trace):
        for line in open(trace):
            name, _, rel = line.rstrip("\n").partition("\t")
            if name and (rel == "external" or rel.startswith("external/")):
                external.add(name)
    with open(os.path.join(work, "read.txt"), "w") as f:
        f.writelines(r + "\n" for r in sorted(read))
    with open(os.path.join(work, "external_tests.txt"), "w") as f:
        f.writelines(n + "\n" for n in sorted(external))
    return sorted(read), external


def own_files(data):
    """Files named in the hand-written part of tests/data/MANIFEST.md."""
    path = os.path.join(data, "MANIFEST.md")
    if not os.path.exists(path):
        return set()
    head = open(path).read().split(MARKER)[0]
    return {m.group(1) for m in map(ROW.match, head.splitlines()) if m}


def to_copy(outside, data, read):
    own = own_files(data)
    return [r for r in read
            if not r.startswith("external/") and r not in own and os.path.isfile(os.path.join(outside, r))]


XTB_BANNER_NOTE = "   (the citation list of xtb's banner is left out of this copy)\n"


def copied_text(rel, src):
    """The bytes a copy holds: the file itself, except that the citation list of an xtb output's
    banner (from "Cite this work as:" to the "started run on" line) is left out; no test reads it."""
    with open(src, "rb") as f:
        data = f.read()
    if not rel.endswith(".xtb.out"):
        return data
    lines = data.decode("utf-8", "surrogateescape").splitlines(keepends=True)
    start = next((i for i, l in enumerate(lines) if l.strip() == "Cite this work as:"), None)
    end = next((i for i, l in enumerate(lines) if l.startswith(" * started run on")), None)
    if start is None or end is None or end < start:
        return data
    return "".join(lines[:start] + [XTB_BANNER_NOTE, "   \n"] + lines[end:]).encode("utf-8", "surrogateescape")


def copy_files(root, outside, data, read):
    added = []
    for rel in to_copy(outside, data, read):
        src, dst = os.path.join(outside, rel), os.path.join(data, rel)
        if not os.path.exists(dst):
            added.append(rel)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        text = copied_text(rel, src)
        if os.path.isfile(dst):
            with open(dst, "rb") as f:
                if f.read() == text:
                    continue
        with open(dst, "wb") as f:
            f.write(text)
        shutil.copystat(src, dst)
    return added


def write_manifest(outside, data, read):
    """The rows of the copied files: from the outside MANIFEST.md, from damaged/README.md, or the
    row the last tests/data/MANIFEST.md gave (written there by hand where the outside has none)."""
    rows = {}
    for line in open(os.path.join(outside, "MANIFEST.md")):
        m = ROW.match(line)
        if m:
            rows[m.group(1)] = line.rstrip("\n").split(" | ")
    damaged = os.path.join(outside, "damaged", "README.md")
    if os.path.exists(damaged):
        for line in open(damaged):
            m = ROW.match(line)
            if m:
                cells = [c.strip() for c in line.strip().strip("|").split("|")]
                if len(cells) >= 4:
                    rows["damaged/" + m.group(1)] = [
                        f"| `damaged/{m.group(1)}`", f"{cells[1]} with one damage: {cells[2]} (run as {cells[3]})",
                        "a damaged copy", "damaged/README.md of the outside folder", "0", "refusal of a damaged input |"]
    path = os.path.join(data, "MANIFEST.md")
    text = open(path).read() if os.path.exists(path) else "# Test data made for this project\n"
    head, _, tail = text.partition(MARKER)
    previous = {}
    for line in tail.splitlines():
        m = ROW.match(line)
        if m and "(no row in the outside manifest)" not in line:
            previous[m.group(1)] = line.split(" | ")
    copied = [r for r in to_copy(outside, data, read) if os.path.isfile(os.path.join(data, r))]
    table = ["| file (below tests/data) | what | produced by | how | bytes | reader path |", "|---|---|---|---|---|---|"]
    missing = []
    for rel in sorted(copied):
        size = str(os.path.getsize(os.path.join(data, rel)))
        cells = rows.get(rel) or previous.get(rel)
        if cells and len(cells) >= 6:
            cells = list(cells)
            cells[4] = size
            table.append(" | ".join(cells))
        else:
            missing.append(rel)
            table.append(f"| `{rel}` | (no row in the outside manifest) | - | - | {size} | - |")
    total = sum(os.path.getsize(os.path.join(data, r)) for r in copied)
    with open(path, "w") as f:
        f.write(head.rstrip("\n") + "\n\n" + MARKER + "\n\n")
        f.write(f"{len(copied)} files, {total} bytes.\n\n")
        f.write("\n".join(table) + "\n")
    if missing:
        print("testdata_used: no manifest row (write one in tests/data/MANIFEST.md) for: " + ", ".join(missing))
    return copied, total


def write_external_list(outside, data, read):
    """tests/data/EXTERNAL.md: repository, commit and path of each external file read."""
    source = {}
    for line in open(os.path.join(outside, "MANIFEST.md")):
        m = ROW.match(line)
        p = re.search(r"public file: (\S+) @ (\S+) : ([^|]+?) \|", line)
        if m and p:
            source[m.group(1)] = p.groups()
    files = [r for r in read if r.startswith("external/")]
    lines = ["# Test files of other projects",
             "",
             "Public sample files of other open-source projects, under their own licences; the project does not",
             "carry them. The tests listed in `tests/external_tests.txt` (CTest label `external`) read them from",
             "`external/` in the outside folder: `../shared/testdata` beside the checkout, or `$PRAVIK_TESTDATA`.",
             "Each can be fetched from its repository at the commit given. Written by `scripts/testdata_used.py`.",
             "",
             f"{len(files)} files.",
             "",
             "| file | repository | commit | path in the repository |",
             "|---|---|---|---|"]
    for rel in files:
        # A Turbomole .tmol file is the concatenation of the parts in the folder of its name.
        m = re.match(r"(.*)/turbomole_(.+)\.tmol$", rel)
        part = m and source.get(f"{m.group(1)}/turbomole/{m.group(2)}/control")
        if rel not in source and part:
            source[rel] = (part[0], part[1], os.path.dirname(part[2].strip()) + "/ (control coord basis mos, "
                           "or alpha beta, concatenated)")
        repo, commit, path = source.get(rel, ("?", "?", "?"))
        lines.append(f"| `{rel}` | https://github.com/{repo} | {commit} | `{path.strip()}` |")
    with open(os.path.join(data, "EXTERNAL.md"), "w") as f:
        f.write("\n".join(lines) + "\n")


def rewrite_seed_lists(root):
    for seeds in sorted(glob.glob(os.path.join(root, "tests", "fuzz", "*.seeds"))):
        text = open(seeds).read()
        new = re.sub(r"^testdata/(?!external/)", "tests/data/", text, flags=re.M)
        if new != text:
            open(seeds, "w").write(new)


if __name__ == "__main__":
    main()
