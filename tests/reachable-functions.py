#!/usr/bin/python3
"""Every function a header under src/ declares is used by the program: some file under src/
names it outside its own declarations and definitions. A function that only tests/ (or bench/)
name, or nothing at all, is a piece the program never runs: wire it in or delete it.

Usage: reachable-functions.py ROOT [ALLOW_LIST]. ROOT holds src/ and tests/ (and bench/ when it
has one). The allow list names, one "path name" a line with a reason after '#', the functions
that tests use by design. Declarations inside an #if/#ifdef block on TALLYVANE_TEST_HOOKS are
test seams and pass. An allow-list entry for a function the program uses, or one the header no
longer declares, is a finding too. Prints one finding a line, "path:line: name: who uses it", and
exits 1 when there is any.

Names are matched as words (universal-ctags finds the declarations), so a function that shares its
name with another one used in src/ passes: the check misses some, but never names a used one.
"""
import json
import re
import shutil
import subprocess
import sys
from pathlib import Path

SOURCE_SUFFIXES = {".cpp", ".hpp", ".h"}
HEADER_SUFFIXES = {".hpp", ".h"}
# Callable tags ctags reports for C++: definitions (also inline ones in headers) and prototypes.
FUNCTION_KINDS = {"function", "prototype"}
IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
# Comments, then string and character literals (raw strings first), kept apart from the code.
LEXEMES = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(\s]{0,16})\((?:.|\n)*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
    re.DOTALL,
)
TEST_HOOKS_IF = re.compile(r"#\s*if(?:def\s+|\s+defined\s*\(?\s*)TALLYVANE_TEST_HOOKS\b")


def source_files(root: Path, folder: str) -> list[Path]:
    base = root / folder
    if not base.is_dir():
        return []
    return sorted(path for path in base.rglob("*") if path.is_file() and path.suffix in SOURCE_SUFFIXES)


def blank_out(match: re.Match) -> str:
    """A comment or literal as blanks, keeping its line breaks so that line numbers hold."""
    return re.sub(r"[^\n]", " ", match.group(0))


def code_words(text: str) -> dict[str, list[int]]:
    """Every identifier of the code (not of comments, literals or #include lines) with the lines
    it stands on."""
    code = LEXEMES.sub(blank_out, text)
    words: dict[str, list[int]] = {}
    for number, line in enumerate(code.split("\n"), start=1):
        if line.lstrip().startswith("#include"):
            continue
        for word in IDENTIFIER.findall(line):
            words.setdefault(word, []).append(number)
    return words


def test_hook_lines(text: str) -> set[int]:
    """The lines inside #if blocks on TALLYVANE_TEST_HOOKS (their #else branches too)."""
    inside: set[int] = set()
    depth = 0  # nesting below the outermost test-hook block; 0: outside any
    for number, line in enumerate(text.split("\n"), start=1):
        stripped = line.strip()
        if depth > 0:
            inside.add(number)
            if re.match(r"#\s*if", stripped):
                depth += 1
            elif re.match(r"#\s*endif", stripped):
                depth -= 1
        elif TEST_HOOKS_IF.match(stripped):
            depth = 1
    return inside


def function_tags(root: Path, files: list[Path]) -> list[dict]:
    if not files:
        return []
    # Debian's universal-ctags package (scripts/setup.sh installs it); "ctags" may be another one.
    ctags = shutil.which("ctags-universal") or shutil.which("ctags")
    if ctags is None:
        raise SystemExit("universal-ctags is not installed; scripts/setup.sh installs it")
    output = subprocess.run(
        [ctags, "--output-format=json", "--language-force=C++", "--kinds-C++=+p", "--fields=+nKsaZ", "-f", "-"]
        + [str(path.relative_to(root)) for path in files],
        cwd=root,
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    tags = [json.loads(line) for line in output.splitlines() if line.startswith("{")]
    return [tag for tag in tags if tag.get("_type") == "tag" and tag.get("kind") in FUNCTION_KINDS]


def is_checked(tag: dict) -> bool:
    """A function of a header that callers outside its class may call."""
    name = tag["name"]
    # Lambdas get made-up names; operators and destructors are called without their name.
    if name.startswith(("__anon", "operator", "~")) or tag.get("access") in {"private", "protected"}:
        return False
    # Constructors: the class's own name.
    return tag.get("scope", "").rsplit("::", 1)[-1] != name


def read_allow_list(path: Path | None) -> set[tuple[str, str]]:
    if path is None:
        return set()
    allowed = set()
    for line in path.read_text().splitlines():
        entry = line.split("#", 1)[0].split()
        if len(entry) == 2:
            allowed.add((entry[0], entry[1]))
        elif entry:
            raise SystemExit(f"{path}: not 'path name': {line}")
    return allowed


def findings(root: Path, allowed: set[tuple[str, str]]) -> list[str]:
    program = source_files(root, "src")
    tests = source_files(root, "tests")
    benchmarks = source_files(root, "bench")
    tags = function_tags(root, program)
    # Where each name is declared or defined in src/: those places do not count as uses.
    declared: dict[str, set[tuple[str, int]]] = {}
    for tag in tags:
        declared.setdefault(tag["name"], set()).add((tag["path"], tag["line"]))

    texts = {path: path.read_text(errors="replace") for path in program + tests + benchmarks}
    words = {path: code_words(text) for path, text in texts.items()}

    def used_in(files: list[Path], name: str) -> bool:
        sites = declared.get(name, set())
        for path in files:
            relative = path.relative_to(root).as_posix()
            if any((relative, line) not in sites for line in words[path].get(name, [])):
                return True
        return False

    hooks = {path.relative_to(root).as_posix(): test_hook_lines(texts[path]) for path in program}
    found: dict[tuple[str, str], int] = {}
    for tag in tags:
        path, name, line = tag["path"], tag["name"], tag["line"]
        if Path(path).suffix not in HEADER_SUFFIXES or not is_checked(tag) or line in hooks.get(path, set()):
            continue
        key = (path, name)
        found[key] = min(found.get(key, line), line)

    # An entry of the allow list that no longer holds goes too, so that the list stays true.
    lines = []
    for path, name in sorted(allowed):
        if (path, name) not in found:
            lines.append(f"{path}: {name}: allowed, but the header declares no such function")
        elif used_in(program, name):
            lines.append(f"{path}: {name}: allowed, but the program uses it")
    for key in allowed:
        found.pop(key, None)
    for (path, name), line in sorted(found.items(), key=lambda item: (item[0][0], item[1], item[0][1])):
        if used_in(program, name):
            continue
        users = [kind for kind, files in (("tests", tests), ("benchmarks", benchmarks)) if used_in(files, name)]
        who = f"only {' and '.join(users)} use it" if users else "nothing uses it"
        lines.append(f"{path}:{line}: {name}: {who}")
    return lines


def main() -> int:
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    root = Path(sys.argv[1])
    allowed = read_allow_list(Path(sys.argv[2]) if len(sys.argv) == 3 else None)
    result = findings(root, allowed)
    for line in result:
        print(line)
    return 1 if result else 0


if __name__ == "__main__":
    sys.exit(main())
