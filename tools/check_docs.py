#!/usr/bin/env python3
"""Checks the guide against the programs.

  check_docs.py [--root DIR] [--strict]

- Every message line that zapline can write must stand in
  docs/troubleshooting.md. A message line is a string literal (adjacent
  literals joined) that begins with two blanks and then another character,
  in the sources under src/ (not the tests, not zapline-check's). The
  literals that the same expression adds after it are its fixed pieces; a
  variable part between them matches anything, so the page's
  "<device>"-style placeholders stand for it. An Advice{what, fix} is the
  message line that the program makes of it: two blanks, the fault, two
  blanks, the fix. The page's texts are its code
  spans and the lines of its code blocks.
- Every option named for zapline-sim or zapline-check in the guide
  (docs/*.md, README.md, packaging/README.md) must be one the program
  accepts, and every option it accepts must be named somewhere. A
  program's options are its string literals of the form "--name" (or
  "--name="). An option is named for a program when it follows the
  program's name in the same command, or when a code span or code line
  starts with it and the program is the one the page named last.
- Every preset or workflow that a command block of the guide names
  (`cmake --preset X`, `cmake --build --preset X`, `ctest --preset X`,
  `cmake --workflow --preset X`) must be one that CI runs: a workflow that
  .ci/run runs, or a preset of that kind that one of those workflows'
  steps uses (CMakePresets.json). So every path of the guide is built.
- With --strict, a message line that the page gives as a heading must also
  be one the program can write.

Exits 0 when the guide and the programs agree, 1 when they do not, 2 for a
wrong command line.
"""

import argparse
import json
import pathlib
import re
import sys

SIM = "zapline-sim"
CHECK = "zapline-check"


# --- C++ sources -------------------------------------------------------------

ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"', "'": "'", "0": "\0",
           "a": "\a", "b": "\b", "f": "\f", "v": "\v", "?": "?"}

TOKEN = re.compile(r"""
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<raw>(?:u8|[uUL])?R"(?P<delim>[^()\\\s]{0,16})\((?P<rawbody>.*?)\)(?P=delim)")
  | (?P<string>(?:u8|[uUL])?"(?P<body>(?:[^"\\\n]|\\.)*)")
  | (?P<char>'(?:[^'\\\n]|\\.)*')
  | (?P<name>[A-Za-z_][A-Za-z_0-9]*)
  | (?P<number>\.?[0-9](?:[0-9A-Za-z_.']|[eEpP][+-])*)
  | (?P<space>\s+)
  | (?P<punct>::|->|&&|\|\||<<|>>|[-+*/%=!<>]=?|.)
""", re.S | re.X)


def unescape(body):
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c == "\\" and i + 1 < len(body):
            nxt = body[i + 1]
            if nxt == "x":
                m = re.match(r"[0-9A-Fa-f]+", body[i + 2:])
                out.append(chr(int(m.group(0), 16)) if m else "x")
                i += 2 + (len(m.group(0)) if m else 0)
                continue
            if nxt in "01234567":
                m = re.match(r"[0-7]{1,3}", body[i + 1:])
                out.append(chr(int(m.group(0), 8)))
                i += 1 + len(m.group(0))
                continue
            out.append(ESCAPES.get(nxt, nxt))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def tokens(text):
    """(kind, value, line) for each token but blanks and comments; adjacent
    string literals come as one."""
    result = []
    for m in TOKEN.finditer(text):
        if m.group("comment") is not None or m.group("space") is not None:
            continue
        line = text.count("\n", 0, m.start()) + 1
        if m.group("raw") is not None:
            kind, value = "string", m.group("rawbody")
        elif m.group("string") is not None:
            kind, value = "string", unescape(m.group("body"))
        else:
            kind = next(k for k in ("char", "name", "number", "punct") if m.group(k) is not None)
            value = m.group(0)
        if kind == "string" and result and result[-1][0] == "string":
            result[-1] = ("string", result[-1][1] + value, result[-1][2])
        else:
            result.append((kind, value, line))
    return result


OPENERS, CLOSERS = "([{", ")]}"
STOPS = {",", ";", "?", ":"}


def is_message(text):
    return len(text) > 2 and text.startswith("  ") and not text[2].isspace()


def message_lines(path):
    """(line, pieces) for each message line of the file: its first literal
    and the literals that the same expression adds after it."""
    toks = tokens(path.read_text(encoding="utf-8", errors="replace"))
    found = []
    for index, (kind, value, line) in enumerate(toks):
        if kind != "string" or not is_message(value):
            continue
        pieces, depth = [value], 0
        for kind2, value2, _ in toks[index + 1:]:
            if kind2 == "punct" and value2 in OPENERS:
                depth += 1
            elif kind2 == "punct" and value2 in CLOSERS:
                # Out of a call or a braced list that holds the literal: the
                # expression around it may go on.
                depth = max(depth - 1, 0)
            elif depth == 0 and kind2 == "punct" and value2 in STOPS:
                break
            elif depth == 0 and kind2 == "string":
                if is_message(value2):
                    break
                pieces.append(value2)
        found.append((line, pieces))
    found.extend(advice_lines(toks))
    return found


def advice_lines(toks):
    """(line, pieces) for each Advice{what, fix} of the file: the program
    writes it as two blanks, the fault, two blanks, the fix."""
    found = []
    for index, (kind, value, line) in enumerate(toks):
        if kind != "name" or value != "Advice" or index + 1 >= len(toks) or toks[index + 1][1] != "{":
            continue
        groups, depth = [[]], 0
        for kind2, value2, _ in toks[index + 2:]:
            if kind2 == "punct" and value2 in OPENERS:
                depth += 1
            elif kind2 == "punct" and value2 in CLOSERS:
                if depth == 0:
                    break
                depth -= 1
            elif depth == 0 and kind2 == "punct" and value2 == ",":
                groups.append([])
            elif depth == 0 and kind2 == "string":
                groups[-1].append(value2)
        if len(groups) == 2 and all(groups):
            what, fix = groups
            found.append((line, ["  " + what[0]] + what[1:] + ["  " + fix[0]] + fix[1:]))
    return found


def pattern(pieces):
    return re.compile("".join(re.escape(p) + ".*?" for p in pieces[:-1]) + re.escape(pieces[-1]) + ".*",
                      re.S)


def options_of(paths, root):
    """Each "--name" the sources take, and where it first stands."""
    found = {}
    for path in paths:
        for kind, value, line in tokens(path.read_text(encoding="utf-8", errors="replace")):
            m = re.fullmatch(r"(--[a-z0-9][a-z0-9-]*)=?", value) if kind == "string" else None
            if m:
                found.setdefault(m.group(1), f"{path.relative_to(root)}:{line}")
    return found


# --- which sources are which -------------------------------------------------

def cpp_files(folder):
    return sorted(p for p in folder.rglob("*") if p.is_file() and p.suffix in (".cpp", ".cc", ".h"))


def is_test(path):
    return re.search(r"_test(_support)?\.(cpp|cc|h)$", path.name) is not None


def check_executable_sources(root):
    """The files that an add_executable(zapline-check ...) names."""
    named = set()
    for cmake in root.rglob("CMakeLists.txt"):
        if "build" in cmake.relative_to(root).parts[:1]:
            continue
        text = cmake.read_text(encoding="utf-8", errors="replace")
        for m in re.finditer(r"add_executable\(\s*zapline-check\b([^)]*)\)", text):
            for word in m.group(1).split():
                if re.search(r"\.(cpp|cc|h)$", word):
                    named.add((cmake.parent / word.replace("${CMAKE_CURRENT_SOURCE_DIR}/", "")).resolve())
    return named


def is_check_program(path, root, named):
    """A source of zapline-check: in a folder named check, named after the
    check, or named in its add_executable."""
    rel = path.relative_to(root)
    return "check" in rel.parts[:-1] or "check" in path.name or path.resolve() in named


# --- the guide ---------------------------------------------------------------

def code_units(text):
    """(line, text, is_code_line) for each code span and code block line, in
    order, and (line, text, None) for the prose around them."""
    units, fenced = [], False
    for number, line in enumerate(text.splitlines(), 1):
        if re.match(r"\s*(```|~~~)", line):
            fenced = not fenced
            continue
        if fenced:
            units.append((number, line, True))
            continue
        position = 0
        for m in re.finditer(r"(`+)(.+?)\1", line):
            units.append((number, line[position:m.start()], None))
            units.append((number, m.group(2), False))
            position = m.end()
        units.append((number, line[position:], None))
    return units


PROGRAM = re.compile(r"zapline-(sim|check)(?:\.exe)?(?![\w-])")
OPTION = re.compile(r"(?<![\w-])--[a-z0-9][a-z0-9-]*")
SEPARATOR = re.compile(r"&&|\|\||[|;&]|\s#\s")


def named_options(path):
    """(line, program, option) for each option the page names for a
    program."""
    named, last = [], None
    for line, text, code in code_units(path.read_text(encoding="utf-8", errors="replace")):
        if code is not None:
            for m in OPTION.finditer(text):
                before = text[:m.start()]
                programs = list(PROGRAM.finditer(before))
                owner = None
                if programs and not SEPARATOR.search(before[programs[-1].end():]):
                    owner = "zapline-" + programs[-1].group(1)
                elif not programs and text.lstrip().startswith(m.group(0)) and last:
                    owner = last
                if owner:
                    named.append((line, owner, m.group(0)))
        for m in PROGRAM.finditer(text):
            last = "zapline-" + m.group(1)
    return named


def page_texts(path):
    return [(line, text) for line, text, code in code_units(path.read_text(encoding="utf-8")) if code is not None]


def headings(path):
    return [(number, m.group(1)) for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1)
            for m in [re.match(r"#+\s+`(.+)`\s*$", line)] if m]


# --- presets: the guide's commands against what CI runs ----------------------

COMMANDS = re.compile(r"&&|\|\||[|;&]")
ASSIGNMENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*=\S*")


def named_presets(path):
    """(line, kind, name) for each preset that a command of the page's code
    blocks names; kind is configure, build, test, package or workflow."""
    named = []
    for line, text, code in code_units(path.read_text(encoding="utf-8", errors="replace")):
        if code is not True:
            continue
        text = re.split(r"(?:^|\s)#", text, maxsplit=1)[0]
        for command in COMMANDS.split(text):
            words = command.split()
            while words and (words[0] == "sudo" or ASSIGNMENT.fullmatch(words[0])):
                words.pop(0)
            if not words:
                continue
            tool = words[0].rsplit("/", 1)[-1]
            if tool not in ("cmake", "ctest", "cpack"):
                continue
            name = None
            for index, word in enumerate(words):
                if word == "--preset" and index + 1 < len(words):
                    name = words[index + 1]
                elif word.startswith("--preset="):
                    name = word.split("=", 1)[1]
            if name is None:
                continue
            if tool == "ctest":
                kind = "test"
            elif tool == "cpack":
                kind = "package"
            else:
                kind = "workflow" if "--workflow" in words else "build" if "--build" in words else "configure"
            named.append((line, kind, name))
    return named


def ci_workflows(root):
    """The workflows that .ci/run runs: the names after --workflow --preset,
    a shell loop's words where the name is the loop's variable; None when
    there is no .ci/run."""
    run = root / ".ci" / "run"
    if not run.exists():
        return None
    lines = [line for line in run.read_text(encoding="utf-8", errors="replace").splitlines()
             if not line.lstrip().startswith("#")]
    text = "\n".join(lines)
    loops = {m.group(1): m.group(2).split() for m in re.finditer(r"\bfor\s+(\w+)\s+in\s+([^;\n]*)", text)}
    workflows = []
    for m in re.finditer(r"--workflow\b[^\n]*?--preset[=\s]+(\S+)", text):
        word = m.group(1).strip("\"'")
        variable = re.fullmatch(r"\$\{?(\w+)\}?", word)
        for name in loops.get(variable.group(1), []) if variable else [word]:
            if name not in workflows:
                workflows.append(name)
    return workflows


def presets_run(root, workflows):
    """(kind, name) of every workflow in `workflows` and of every preset
    their steps use."""
    run = {("workflow", name) for name in workflows}
    presets = root / "CMakePresets.json"
    if presets.exists():
        steps = {w.get("name"): w.get("steps", [])
                 for w in json.loads(presets.read_text(encoding="utf-8")).get("workflowPresets", [])}
        for name in workflows:
            run.update((step.get("type"), step.get("name")) for step in steps.get(name, []))
    return run


# --- the checks --------------------------------------------------------------

def main(argv):
    parser = argparse.ArgumentParser(description="Checks the guide against the programs.")
    parser.add_argument("--root", default=pathlib.Path(__file__).resolve().parent.parent, type=pathlib.Path)
    parser.add_argument("--strict", action="store_true",
                        help="every message-line heading must be a line the program can write")
    args = parser.parse_args(argv)
    root = args.root.resolve()
    troubleshooting = root / "docs" / "troubleshooting.md"
    errors, notes = [], []

    def rel(path):
        return path.relative_to(root) if path.is_absolute() else path

    # Message lines.
    named = check_executable_sources(root)
    sources = [p for p in cpp_files(root / "src") if not is_test(p) and not is_check_program(p, root, named)]
    lines = [(path, line, pieces) for path in sources for line, pieces in message_lines(path)]
    if not lines:
        errors.append(f"no message lines found under {rel(root / 'src')}: has their form changed?")
    texts = page_texts(troubleshooting)
    patterns = []
    for path, line, pieces in lines:
        regex = pattern(pieces)
        patterns.append(regex)
        if not any(regex.fullmatch(text) for _, text in texts):
            shown = " ... ".join(repr(p) for p in pieces)
            errors.append(f"{rel(path)}:{line}: message line missing from {rel(troubleshooting)}: {shown}")
    for number, text in headings(troubleshooting):
        if text.startswith("  ") and not any(regex.fullmatch(text) for regex in patterns):
            message = f"{rel(troubleshooting)}:{number}: no program writes the line {text!r}"
            (errors if args.strict else notes).append(message)

    # Options.
    tools = cpp_files(root / "tools")
    programs = {
        SIM: [p for p in tools if "sim" in p.relative_to(root / "tools").as_posix()],
        CHECK: [p for p in cpp_files(root / "src") + tools
                if not is_test(p) and is_check_program(p, root, named)],
    }
    accepted = {name: options_of(paths, root) for name, paths in programs.items()}
    pages = sorted((root / "docs").glob("*.md")) + [root / "README.md", root / "packaging" / "README.md"]
    documented = {SIM: set(), CHECK: set()}
    for page in pages:
        if not page.exists():
            continue
        for line, program, option in named_options(page):
            documented[program].add(option)
            if not programs[program]:
                continue
            if option not in accepted[program]:
                errors.append(f"{rel(page)}:{line}: {program} has no option {option}")
    for program, options in accepted.items():
        if not programs[program]:
            notes.append(f"no sources of {program} found: its documented options are not checked")
            continue
        for option, where in sorted(options.items()):
            if option not in documented[program]:
                errors.append(f"{where}: {program}'s option {option} is named nowhere in the guide")

    # Presets.
    workflows = ci_workflows(root)
    if workflows is None:
        notes.append("no .ci/run: CI runs no workflow")
    run = presets_run(root, workflows or [])
    named_count = 0
    for page in pages:
        if not page.exists():
            continue
        for line, kind, name in named_presets(page):
            named_count += 1
            if (kind, name) in run:
                continue
            if kind == "workflow":
                errors.append(f"{rel(page)}:{line}: the workflow {name} is not one that .ci/run runs")
            else:
                errors.append(f"{rel(page)}:{line}: the {kind} preset {name} is in no workflow "
                              f"that .ci/run runs")

    for note in notes:
        print(f"note: {note}")
    for error in errors:
        print(f"error: {error}")
    print(f"check_docs: {len(lines)} message lines, "
          + ", ".join(f"{len(accepted[p])} options of {p}" for p in (SIM, CHECK))
          + f", {named_count} presets named in commands"
          + (f": {len(errors)} error(s)" if errors else ": the guide and the programs agree"))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
