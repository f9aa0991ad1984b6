#!/usr/bin/env python3
"""A mutation run over the C++ sources: does the suite notice small faults put into the code?

Each mutant changes one line of one source file in a copy of the tree of its own
(build/mutation/src, built in build/mutation/build): a relational or equality operator swapped, a
whole-number constant moved by one, a condition negated or one of its operands dropped, a call,
assignment, increment or return deleted. The copy is rebuilt, the tests that link or run what
changed are run first and then, if they pass, the whole suite; the line is put back. A mutant is
killed when a test fails, survives when every test passes, times out when the tests outlast the
limit, and is left out when it does not compile.

    scripts/mutate.py --sample 50 --seed 1 signup runtime tools    # 50 mutants a folder
    scripts/mutate.py --diff <commit> signup runtime tools         # every mutant on lines changed since
    scripts/mutate.py --again                                      # the survivors, on today's tests
    scripts/mutate.py --diff <commit> --part 1/2 signup            # half of them (the other half
                                                                   # in another clone, side by side)
    scripts/mutate.py --report                                     # what the results say so far

Results go to build/mutation/results.jsonl, one line a mutant, as they come: a run stopped
part-way goes on where it stopped when started again with the same choice (the copy is made
anew from the work tree only with --fresh). Not part of CI: on two cores a mutant takes about
half a minute to a minute.
"""

import argparse
import collections
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "build", "mutation")
SRC = os.path.join(WORK, "src")
BUILD = os.path.join(WORK, "build")
RESULTS = os.path.join(WORK, "results.jsonl")

# What a test executable or a program that tests run is called in the build's linking lines, and
# the tests that run it.
RUN_BY = {
    "korvadel-signup-endpoint": ["test_signup_endpoint"],
    "korvadel-signup-exchange": ["test_exchange_module", "test_install"],
    "tests/held/korvadel-signup-exchange": ["test_held_load"],
}


def run(command, cwd=ROOT, timeout=None, quiet=True):
    return subprocess.run(command, cwd=cwd, timeout=timeout, text=True,
                          stdout=subprocess.PIPE if quiet else None,
                          stderr=subprocess.STDOUT if quiet else None)


# ---- the mutants ------------------------------------------------------------------------------

def masked(line):
    """The line with string and character literals and a trailing comment blanked out, so that
    the operators below are looked for in code only. Same length as the line."""
    out = list(line)
    i, quote = 0, None
    while i < len(line):
        c = line[i]
        if quote:
            out[i] = " "
            if c == "\\":
                if i + 1 < len(line):
                    out[i + 1] = " "
                i += 2
                continue
            if c == quote:
                quote = None
        elif c in "\"'":
            quote = c
            out[i] = " "
        elif line.startswith("//", i):
            return "".join(out[:i]) + " " * (len(line) - i)
        i += 1
    return "".join(out)


RELATIONAL = {" < ": " <= ", " <= ": " < ", " > ": " >= ", " >= ": " > ",
              " == ": " != ", " != ": " == "}
DELETABLE = re.compile(r"^\s*(return\b.*|[\w:.>\[\]()*&-]+\s*(=|\+=|-=|\|=|&=)\s.*|"
                       r"(\+\+|--)?[\w.>:\[\]-]+(\+\+|--)?|[\w:.>-]+\(.*\))\s*;\s*$")
DECLARATION = re.compile(r"^\s*(const\s+|static\s+|constexpr\s+|auto\b|[A-Z]\w*(::\w+)*[\s*&<]|"
                         r"(unsigned|int|bool|char|double|float|long|qint64|qsizetype|size_t|"
                         r"std::)\b)")
NUMBER = re.compile(r"(?<![\w.])(\d+)(?![\w.'])")


def condition_span(code, keyword):
    """The start and end of the condition of `keyword (` on this line, when it closes there."""
    m = re.search(r"\b%s \(" % keyword, code)
    if not m:
        return None
    start = m.end()
    depth = 1
    for i in range(start, len(code)):
        if code[i] == "(":
            depth += 1
        elif code[i] == ")":
            depth -= 1
            if depth == 0:
                return start, i
    return None


def top_level_split(text, operator):
    """text cut at each `operator` outside parentheses."""
    parts, depth, last, i = [], 0, 0, 0
    while i < len(text):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif depth == 0 and text.startswith(operator, i):
            parts.append((last, i))
            last = i + len(operator)
            i = last
            continue
        i += 1
    parts.append((last, len(text)))
    return parts


def mutants_of_line(path, number, line):
    stripped = line.strip()
    if not stripped or stripped.startswith(("//", "#", "*", "/*")):
        return
    code = masked(line)
    for old, new in RELATIONAL.items():
        for m in re.finditer(re.escape(old), code):
            yield ("swap '%s'->'%s'" % (old.strip(), new.strip()),
                   line[:m.start()] + new + line[m.end():])
    for m in NUMBER.finditer(code):
        value = int(m.group(1))
        for moved in (value + 1, value - 1):
            if moved >= 0:
                yield ("constant %d->%d" % (value, moved),
                       line[:m.start()] + str(moved) + line[m.end():])
    for keyword in ("if", "while"):
        span = condition_span(code, keyword)
        if not span:
            continue
        start, end = span
        condition = line[start:end]
        yield ("negate %s condition" % keyword, line[:start] + "!(" + condition + ")" + line[end:])
        for operator in (" && ", " || "):
            parts = top_level_split(code[start:end], operator)
            if len(parts) < 2:
                continue
            for a, b in parts:
                yield ("drop all but '%s' of %s" % (condition[a:b].strip()[:30], operator.strip()),
                       line[:start] + condition[a:b].strip() + line[end:])
    if DELETABLE.match(code) and not DECLARATION.match(code) and code.count("(") == code.count(")"):
        kind = "return" if stripped.startswith("return") else "statement"
        yield ("delete %s" % kind, line[: len(line) - len(line.lstrip())] + "\n")


def all_mutants(folders):
    for folder in folders:
        for directory, _, files in sorted(os.walk(os.path.join(ROOT, folder))):
            for name in sorted(files):
                # What this machine does not build cannot be tried here.
                if not name.endswith((".cpp", ".h")) or name.endswith("_windows.cpp"):
                    continue
                path = os.path.relpath(os.path.join(directory, name), ROOT)
                with open(os.path.join(ROOT, path), encoding="utf-8") as source:
                    for number, line in enumerate(source, 1):
                        for operator, mutated in mutants_of_line(path, number, line):
                            yield {"folder": folder, "file": path, "line": number,
                                   "operator": operator, "original": line, "mutated": mutated}


def changed_lines(base, folders):
    diff = run(["git", "diff", "-U0", base, "--"] + folders).stdout
    changed, path = collections.defaultdict(set), None
    for line in diff.splitlines():
        if line.startswith("+++ "):
            path = line[6:] if line.startswith("+++ b/") else None
        elif line.startswith("@@") and path:
            m = re.search(r"\+(\d+)(?:,(\d+))?", line)
            first, count = int(m.group(1)), int(m.group(2) or 1)
            changed[path].update(range(first, first + count))
    return changed


def key(mutant):
    return "%s:%d:%s:%s" % (mutant["file"], mutant["line"], mutant["operator"],
                            mutant["mutated"].strip())


# ---- running them -----------------------------------------------------------------------------

def make_copy(fresh):
    """The copy of the work tree, made or brought up to date: a file that differs is copied
    again, so that the build redoes only what it touches."""
    if fresh and os.path.isdir(SRC):
        shutil.rmtree(SRC)
    os.makedirs(SRC, exist_ok=True)
    files = run(["git", "ls-files", "-co", "--exclude-standard"]).stdout.splitlines()
    for name in files:
        source, copy = os.path.join(ROOT, name), os.path.join(SRC, name)
        if name.startswith("build/") or not os.path.isfile(source):
            continue
        if os.path.isfile(copy):
            with open(source, "rb") as a, open(copy, "rb") as b:
                if a.read() == b.read():
                    continue
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        # Stamped now, not with the source's time: a file put back over a mutant must be newer
        # than what the mutant built, or the build would keep the mutant.
        shutil.copyfile(source, copy)
    if not os.path.isfile(os.path.join(BUILD, "build.ninja")):
        # Quick to build, warnings allowed (a mutant may warn), no benchmarks.
        result = run(["cmake", "-S", SRC, "-B", BUILD, "-G", "Ninja",
                      "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG",
                      "-DKORVADEL_BUILD_BENCH=OFF"])
        if result.returncode:
            sys.exit("cmake failed:\n" + result.stdout)
    print("[mutate] building the copy (the first time takes a while)", flush=True)
    result = run(["cmake", "--build", BUILD])
    if result.returncode:
        sys.exit("the unmutated copy does not build:\n" + result.stdout[-3000:])


def tests_of(dry_run):
    """The tests that link or run what a build would make anew, from ninja's linking lines."""
    tests = set()
    for line in dry_run.splitlines():
        m = re.search(r"Linking CXX (?:executable|shared module|shared library) (\S+)", line)
        if not m:
            continue
        target = re.sub(r"\.(so|dll|exe)$", "", m.group(1))
        name = os.path.basename(target)
        if name.startswith("test_"):
            tests.add(name)
        for runner, runs in RUN_BY.items():
            if target.endswith(runner):
                tests.update(runs)
    return sorted(tests)


def ctest(pattern, timeout):
    command = ["ctest", "--test-dir", BUILD, "-j", str(os.cpu_count() or 2), "--no-tests=error",
               "--stop-on-failure"]
    if pattern:
        command += ["-R", pattern]
    # In a process group of its own, which is ended whole when the tests outlast the limit: ctest,
    # the tests and whatever they started (children, servers), and nothing else on the machine.
    process = subprocess.Popen(command, cwd=ROOT, text=True, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, start_new_session=True)
    try:
        stdout, _ = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        return "timed out", "the tests outlasted %d s" % timeout
    result = subprocess.CompletedProcess(command, process.returncode, stdout)
    if result.returncode == 0:
        return "passed", ""
    failed = re.findall(r"\d+ - (\S+) \(", result.stdout)
    return "killed", ", ".join(failed) or result.stdout[-300:]


def try_mutant(mutant, timeout):
    path = os.path.join(SRC, mutant["file"])
    with open(path, encoding="utf-8") as source:
        lines = source.readlines()
    if lines[mutant["line"] - 1] != mutant["original"]:
        return {"outcome": "stale", "detail": "the line has changed since the run chose it"}
    lines[mutant["line"] - 1] = mutant["mutated"]
    with open(path, "w", encoding="utf-8") as source:
        source.writelines(lines)
    try:
        dry = run(["ninja", "-C", BUILD, "-n"]).stdout
        built = run(["cmake", "--build", BUILD])
        if built.returncode:
            return {"outcome": "not compiled", "detail": ""}
        covering = tests_of(dry)
        if covering:
            outcome, detail = ctest("^(%s)$" % "|".join(covering), timeout)
            if outcome != "passed":
                return {"outcome": outcome, "detail": detail, "covering": covering}
        outcome, detail = ctest(None, timeout)
        return {"outcome": "survived" if outcome == "passed" else outcome, "detail": detail,
                "covering": covering}
    finally:
        lines[mutant["line"] - 1] = mutant["original"]
        with open(path, "w", encoding="utf-8") as source:
            source.writelines(lines)
        # Back to the unmutated build before the next mutant, with the file's time moved on.
        os.utime(path, None)


def load_results():
    done = {}
    if os.path.isfile(RESULTS):
        with open(RESULTS, encoding="utf-8") as results:
            for line in results:
                entry = json.loads(line)
                done[entry["key"]] = entry
    return done


def report(done, folders=None):
    by_folder = collections.defaultdict(collections.Counter)
    for entry in done.values():
        if folders and entry["folder"] not in folders:
            continue
        by_folder[entry["folder"]][entry["outcome"]] += 1
    print("folder     killed survived timed-out not-compiled  score (killed+timed out of compiled)")
    for folder, counts in sorted(by_folder.items()):
        compiled = counts["killed"] + counts["survived"] + counts["timed out"]
        score = 100.0 * (counts["killed"] + counts["timed out"]) / compiled if compiled else 0
        print("%-10s %6d %8d %9d %12d  %5.1f %%" % (folder, counts["killed"], counts["survived"],
                                                   counts["timed out"], counts["not compiled"],
                                                   score))
    survivors = [e for e in done.values() if e["outcome"] == "survived"
                 and (not folders or e["folder"] in folders)]
    if survivors:
        print("\nsurvivors:")
        for entry in sorted(survivors, key=lambda e: (e["file"], e["line"])):
            print("  %s:%d  %s\n      - %s\n      + %s" % (
                entry["file"], entry["line"], entry["operator"], entry["original"].strip(),
                entry["mutated"].strip()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("folders", nargs="*", default=["signup", "runtime", "tools"])
    parser.add_argument("--sample", type=int, help="mutants a folder, chosen by the seed")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--diff", metavar="BASE", help="every mutant on lines changed since BASE")
    parser.add_argument("--timeout", type=int, default=200,
                        help="seconds a run of the tests may take (the suite takes about 40)")
    parser.add_argument("--fresh", action="store_true", help="copy the work tree anew")
    parser.add_argument("--again", action="store_true",
                        help="run the survivors again, on the work tree as it is now")
    parser.add_argument("--report", action="store_true", help="only print what is known")
    parser.add_argument("--list", action="store_true", help="only print the mutants chosen")
    parser.add_argument("--part", metavar="K/N",
                        help="only the K-th of N parts of the choice (K from 1), for runs side by "
                             "side in clones of their own")
    options = parser.parse_args()

    done = load_results()
    if options.report:
        report(done, options.folders)
        return
    chosen = []
    if options.diff:
        changed = changed_lines(options.diff, options.folders)
        chosen = [m for m in all_mutants(options.folders) if m["line"] in changed.get(m["file"], ())]
        # In an order of the seed's: a run stopped part-way has tried a fair sample of them.
        random.Random(options.seed).shuffle(chosen)
    if options.sample:
        pools = collections.defaultdict(list)
        for mutant in all_mutants(options.folders):
            pools[mutant["folder"]].append(mutant)
        generator = random.Random(options.seed)
        for folder in options.folders:
            pool = pools[folder]
            chosen += generator.sample(pool, min(options.sample, len(pool)))
    if options.again:
        chosen += [e for e in done.values() if e["outcome"] == "survived"
                   and e["folder"] in options.folders]
    if not chosen:
        sys.exit("choose the mutants: --sample N, --diff BASE or --again")
    unique = {key(m): m for m in chosen}
    if options.part:
        part, parts = (int(n) for n in options.part.split("/"))
        unique = {k: m for i, (k, m) in enumerate(unique.items()) if i % parts == part - 1}
    if options.list:
        for k in unique:
            print(k)
        print("%d mutants" % len(unique))
        return

    make_copy(options.fresh)
    todo = [m for k, m in unique.items() if k not in done or options.again]
    print("[mutate] %d mutants chosen, %d to run" % (len(unique), len(todo)), flush=True)
    os.makedirs(WORK, exist_ok=True)
    for index, mutant in enumerate(todo, 1):
        started = time.time()
        outcome = try_mutant(mutant, options.timeout)
        entry = dict(mutant, key=key(mutant), seconds=round(time.time() - started), **outcome)
        with open(RESULTS, "a", encoding="utf-8") as results:
            results.write(json.dumps(entry) + "\n")
        done[entry["key"]] = entry
        print("[mutate] %d/%d %s %s:%d %s (%d s)" % (index, len(todo), outcome["outcome"],
                                                   mutant["file"], mutant["line"],
                                                   mutant["operator"], entry["seconds"]),
              flush=True)
    # The copy's build is left as the unmutated tree: the next run starts from it.
    run(["cmake", "--build", BUILD])
    report(done, options.folders)


if __name__ == "__main__":
    main()
