"""tools/check_docs.py against a small tree of its own, changed in each of
the ways that the guide and the programs may drift apart.

  check_docs_test.py [SOURCE_ROOT]
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2]).resolve()
SCRIPT = ROOT / "tools" / "check_docs.py"

# The tree: message lines written the ways the program writes them (whole,
# split over adjacent literals, with variable parts, kept in a variable),
# a simulator and the guide's pages, which agree.
TREE = {
    "src/roku/tune.cpp": r"""
// "  Not a message: a comment."
void Tune(const std::string& TuningDevice, std::uint16_t Channel) {
  WriteLine(ShortMessage("  Could not connect to the Roku.  Check to make sure the IP address is valid."),
            Buffer, LogEnabled);
  WriteLine(JoinShort({TimeStamp(), "  Launching Philo app on ", TuningDevice}), Buffer, LogEnabled);
  WriteLine(TimeStamp() + "  Tuning channel " + std::to_string(Channel) + " on " + TuningDevice,
            Buffer, LogEnabled);
  const char* key = Find(line, "<app id=\"");
}
""",
    "src/watchdog/sage_query.cpp": r"""
bool SageIsRecording(const std::string& TuningDevice) {
  WriteLine(ShortMessage("  Could not connect to SageTV.  Check to make sure the IP address is "
                         "valid and that SageX is installed."),
            Buffer, LogEnabled);
  WriteLine(JoinShort({TimeStamp(), "  Could not locate a capture device input for the "}) + "\"" +
                TuningDevice + "\" tuning device.",
            Buffer, LogEnabled);
  const std::string start = JoinShort({TimeStamp(), "  The capture device input "});
}
""",
    "src/roku/tune_test.cpp": r"""
TEST(Tune, Lines) { EXPECT_EQ(Run(), "  Only a test writes this."); }
""",
    "tools/zapline_sim.cpp": r"""
int main(int argc, char** argv) {
  const std::string flag = argv[1];
  if (flag == "--address" && hasValue) address = argv[++i];
  else if (flag.rfind("--seconds=", 0) == 0) seconds = 5;
  else if (flag == "--recording") recording = true;
  else std::fputs("usage: zapline-sim [--address 127.x.y.z] [--seconds=N] [--recording]\n", stderr);
}
""",
    "CMakeLists.txt": "add_executable(zapline src/app/main.cpp)\n",
    "docs/troubleshooting.md": """# Troubleshooting

## Tuning runs

### `  Could not connect to the Roku.  Check to make sure the IP address is valid.`

### `  Launching Philo app on <device>`

### `  Tuning channel <n> on <device>`

## Watchdog runs

### `  The capture device input <input> is recording from <device>.  No action needed.`

### `  Could not locate a capture device input for the "<device>" tuning device.`

The line that stands before it:

```
  Could not connect to SageTV.  Check to make sure the IP address is valid and that SageX is installed.
```
""",
    "docs/dry-run.md": """# A dry run

Start `zapline-sim`. Its options:

| Option | What it does |
|---|---|
| `--address 127.x.y.z` | where it plays |
| `--recording` | the input records |

```
zapline-sim --seconds=300 &
```
""",
    "docs/linux.md": """# Linux

```sh
cmake --preset release && sudo systemctl enable --now zapline-watchdog@Roku1.timer
/opt/zapline/zapline-check Roku1 192.168.1.240 --tune 5
```

`zapline-check --version` says which version it is; `zapline-check --help`
prints its usage.

```
cmake --build --preset release -j2
ctest --preset release   # the tests
```
""",
    "README.md": """# zapline

`tools/demo.sh --fast` runs a demonstration.

```
cmake --workflow --preset default
```
""",
    ".ci/run": """#!/usr/bin/env bash
# CI; a comment that names cmake --workflow --preset commented
set -e
cmake --workflow --preset default
for workflow in release docs; do
  cmake --workflow --preset "$workflow"
done
""",
    "CMakePresets.json": """{
  "version": 6,
  "workflowPresets": [
    {"name": "default", "steps": [{"type": "configure", "name": "debug"}, {"type": "build", "name": "debug"},
                                  {"type": "test", "name": "debug"}]},
    {"name": "release", "steps": [{"type": "configure", "name": "release"}, {"type": "build", "name": "release"},
                                  {"type": "test", "name": "release"}]},
    {"name": "docs", "steps": [{"type": "configure", "name": "debug"}]},
    {"name": "nightly", "steps": [{"type": "configure", "name": "nightly"}, {"type": "build", "name": "nightly"}]}
  ]
}
""",
}

# The options that the fixture's guide names for zapline-check: a check
# program that takes just these agrees with it.
CHECK_MAIN = """
int main(int argc, char** argv) {
  const std::string flag = argv[1];
  if (flag == "--version") return Version();
  if (flag == "--help") return Usage();
  if (flag == "--tune") return Tune(argv[2]);
}
"""


def edit(path, old, new):
    def change(root):
        file = root / path
        text = file.read_text(encoding="utf-8")
        if old not in text:
            raise AssertionError(f"{path} holds no {old!r}: the fixture is out of date")
        file.write_text(text.replace(old, new, 1), encoding="utf-8")
    return change


def add(path, text):
    def change(root):
        file = root / path
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_text(text, encoding="utf-8")
    return change


def append(path, text):
    def change(root):
        file = root / path
        file.write_text(file.read_text(encoding="utf-8") + text, encoding="utf-8")
    return change


def remove(path):
    def change(root):
        shutil.rmtree(root / path)
    return change


NEW_LINE = ('void Warn(LogBuffer* Buffer, bool LogEnabled) {\n'
            '  WriteLine(ShortMessage("  The box is asleep.  "\n'
            '                         "Wake it first."), Buffer, LogEnabled);\n}\n')
ADVICE = ('std::optional<Advice> Refusal(int status) {\n'
          '  return Advice{"The box refused (HTTP " + std::to_string(status) + ").", "Enable it."};\n}\n')
SIM_OPTION = ('else if (flag == "--recording")',
              'else if (flag == "--launch-delay" && hasValue) delay = argv[++i];\n'
              '  else if (flag == "--recording")')
NOBODY = "\n### `  Nobody writes this.`\n"

# (what changes, the changes, extra arguments, exit status, a text the output holds)
CASES = [
    ("nothing", [], [], 0,
     "6 message lines, 3 options of zapline-sim, 0 options of zapline-check, 4 presets named in commands: "
     "the guide and the programs agree"),
    ("a message line left out of the page",
     [edit("docs/troubleshooting.md", "### `  Launching Philo app on <device>`", "### Launching")],
     [], 1, "src/roku/tune.cpp:6: message line missing from docs/troubleshooting.md: '  Launching Philo app on '"),
    ("a line given in a code block, left out",
     [edit("docs/troubleshooting.md", "  Could not connect to SageTV.", "Could not connect to SageTV.")],
     [], 1, "src/watchdog/sage_query.cpp:3: message line missing"),
    ("the fixed end of a line with a variable part, changed on the page",
     [edit("docs/troubleshooting.md", '"<device>" tuning device.`', '"<device>" tuning box.`')],
     [], 1, "'  Could not locate a capture device input for the ' ... '\"' ... '\" tuning device.'"),
    ("a fixed middle piece, changed on the page",
     [edit("docs/troubleshooting.md", "<n> on <device>", "<n> for <device>")],
     [], 1, "'  Tuning channel ' ... ' on '"),
    ("a new message line, in two adjacent literals",
     [add("src/roku/asleep.cpp", NEW_LINE)],
     [], 1, "src/roku/asleep.cpp:2: message line missing from docs/troubleshooting.md: "
            "'  The box is asleep.  Wake it first.'"),
    ("the new line on the page",
     [add("src/roku/asleep.cpp", NEW_LINE),
      append("docs/troubleshooting.md", "\n### `  The box is asleep.  Wake it first.`\n")],
     [], 0, "7 message lines"),
    ("advice, which the program writes as one line",
     [add("src/roku/refusal.cpp", ADVICE)],
     [], 1, "src/roku/refusal.cpp:2: message line missing from docs/troubleshooting.md: "
            "'  The box refused (HTTP ' ... ').' ... '  Enable it.'"),
    ("the advice on the page",
     [add("src/roku/refusal.cpp", ADVICE),
      append("docs/troubleshooting.md", "\n### `  The box refused (HTTP 403).  Enable it.`\n")],
     [], 0, "7 message lines"),
    ("a message line in a test, which the program never writes",
     [add("src/roku/asleep_test.cpp", NEW_LINE)], [], 0, "6 message lines"),
    ("a line of the check program's, which zapline never writes",
     [add("src/check/main.cpp", CHECK_MAIN + NEW_LINE)], [], 0, "6 message lines"),
    ("a line on the page that no program writes",
     [append("docs/troubleshooting.md", NOBODY)],
     [], 0, "note: docs/troubleshooting.md:23: no program writes the line '  Nobody writes this.'"),
    ("the same, strictly",
     [append("docs/troubleshooting.md", NOBODY)],
     ["--strict"], 1, "error: docs/troubleshooting.md:23: no program writes the line '  Nobody writes this.'"),
    ("no message lines found at all",
     [remove("src")], [], 1, "no message lines found"),
    ("a simulator option that the guide does not name",
     [edit("tools/zapline_sim.cpp", *SIM_OPTION)],
     [], 1, "tools/zapline_sim.cpp:6: zapline-sim's option --launch-delay is named nowhere in the guide"),
    ("the same, named in the option table",
     [edit("tools/zapline_sim.cpp", *SIM_OPTION),
      edit("docs/dry-run.md", "| `--recording` |", "| `--launch-delay MS` | the launch takes MS ms |\n| `--recording` |")],
     [], 0, "4 options of zapline-sim"),
    ("an option taken as --name=value, named nowhere",
     [edit("docs/dry-run.md", "zapline-sim --seconds=300 &", "zapline-sim &")],
     [], 1, "zapline-sim's option --seconds is named nowhere in the guide"),
    ("the guide names a simulator option that does not exist",
     [append("docs/dry-run.md", "\n```\nzapline-sim --address 127.0.0.5 --no-such-option\n```\n")],
     [], 1, "docs/dry-run.md:15: zapline-sim has no option --no-such-option"),
    ("the same, in a code span of the prose after the program's name",
     [append("docs/dry-run.md", "\nThen `--no-such-option` does more.\n")],
     [], 1, "docs/dry-run.md:14: zapline-sim has no option --no-such-option"),
    ("another program's options in the same command line",
     [append("docs/dry-run.md", "\n```\nzapline-sim --seconds=5 & cmake --no-such-option\n```\n")],
     [], 0, "the guide and the programs agree"),
    ("a check program that takes what the guide names",
     [add("src/check/main.cpp", CHECK_MAIN)], [], 0, "3 options of zapline-check, 4 presets"),
    ("a check option that the guide does not name",
     [add("src/check/main.cpp", CHECK_MAIN.replace('"--help"', '"--verbose"'))],
     [], 1, "zapline-check's option --verbose is named nowhere in the guide"),
    ("the guide names a check option that the program does not take",
     [add("src/check/main.cpp", CHECK_MAIN.replace('"--version"', '"--about"'))],
     [], 1, "docs/linux.md:8: zapline-check has no option --version"),
    ("a preset of a workflow that CI stopped running",
     [edit(".ci/run", "in release docs;", "in docs;")],
     [], 1, "docs/linux.md:4: the configure preset release is in no workflow that .ci/run runs"),
    ("the build and the test preset of that workflow too",
     [edit(".ci/run", "in release docs;", "in docs;")],
     [], 1, "docs/linux.md:13: the test preset release is in no workflow that .ci/run runs"),
    ("a workflow that CI runs without a test step",
     [edit("CMakePresets.json", ', "name": "release"},\n                                  {"type": "test", "name": "release"}',
           ', "name": "release"}')],
     [], 1, "docs/linux.md:13: the test preset release is in no workflow that .ci/run runs"),
    ("a workflow that CI does not run, though CMakePresets.json has it",
     [append("README.md", "\n```\ncmake --workflow --preset nightly\n```\n")],
     [], 1, "README.md:10: the workflow nightly is not one that .ci/run runs"),
    ("a workflow that CI runs through the loop's variable",
     [append("README.md", "\n```\ncmake --workflow --preset=docs\n```\n")],
     [], 0, "5 presets named in commands: the guide"),
    ("a preset that only a workflow CI does not run uses, given as --preset=",
     [append("docs/linux.md", "\n```\nsudo cmake --build --preset=nightly --target install\n```\n")],
     [], 1, "docs/linux.md:17: the build preset nightly is in no workflow that .ci/run runs"),
    ("a preset after another command on the line",
     [append("docs/linux.md", "\n```\ncd zapline && ctest --preset nightly\n```\n")],
     [], 1, "docs/linux.md:17: the test preset nightly is in no workflow that .ci/run runs"),
    ("a workflow named only in a comment of .ci/run",
     [append("README.md", "\n```\ncmake --workflow --preset commented\n```\n")],
     [], 1, "README.md:10: the workflow commented is not one that .ci/run runs"),
    ("no .ci/run at all",
     [lambda root: (root / ".ci" / "run").unlink()],
     [], 1, "README.md:6: the workflow default is not one that .ci/run runs"),
    ("a preset in the prose, outside the command blocks, or after a comment's #",
     [append("docs/linux.md", "\nThe `cmake --preset nightly` of old.\n\n```\nmake  # or cmake --preset nightly\n```\n")],
     [], 0, "4 presets named in commands: the guide and the programs agree"),
    ("a check program in tools/, named by its add_executable",
     [add("tools/setup_main.cpp", CHECK_MAIN.replace('"--help"', '"--verbose"')),
      append("CMakeLists.txt", "add_executable(zapline-check tools/setup_main.cpp)\n")],
     [], 1, "zapline-check's option --verbose is named nowhere in the guide"),
]


class CheckDocsTest(unittest.TestCase):
    def test_cases(self):
        for name, changes, extra, status, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                root = pathlib.Path(scratch)
                for path, text in TREE.items():
                    add(path, text)(root)
                for change in changes:
                    change(root)
                run = subprocess.run([sys.executable, str(SCRIPT), "--root", str(root), *extra],
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertIn(expected, run.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
