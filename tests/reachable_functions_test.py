#!/usr/bin/python3
"""The check of tests/reachable-functions.py on a small tree: what it names, what it lets pass."""
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

CHECK = Path(sys.argv.pop(1)) if len(sys.argv) > 1 else Path(__file__).with_name("reachable-functions.py")


def write(root: Path, relative: str, text: str) -> None:
    path = root / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(textwrap.dedent(text).lstrip())


class ReachableFunctions(unittest.TestCase):
    def run_check(self, root: Path, *arguments: str) -> subprocess.CompletedProcess:
        return subprocess.run(["/usr/bin/python3", str(CHECK), str(root), *arguments], capture_output=True, text=True)

    def test_names_functions_only_tests_or_nothing_use_and_passes_the_rest(self):
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            write(root, "src/parts/tools.hpp", """
                #pragma once
                #include <string>
                namespace parts {
                int used_by_program(int value);
                int used_inside(int value);
                int only_tested(int value);
                int only_benched(int value);
                int tested_and_benched(int value);
                int named_in_comments(int value);
                int unused(int value);
                #ifdef TALLYVANE_TEST_HOOKS
                int hook(int value);
                #endif
                class Counter {
                 public:
                  Counter() = default;
                  bool operator==(const Counter&) const = default;
                  int count() const { return m_count; }
                  int observed() const { return m_count; }
                  void bump();
                 private:
                  int helper() const;
                  int m_count = 0;
                };
                }
                """)
            write(root, "src/parts/tools.cpp", """
                #include "parts/tools.hpp"
                namespace parts {
                int used_by_program(int value) { return used_inside(value); }
                int used_inside(int value) { return value; }
                int only_tested(int value) { return value; }
                int only_benched(int value) { return value; }
                int tested_and_benched(int value) { return value; }
                // named_in_comments(1) is not a call,
                int named_in_comments(int value) { return value; }
                int unused(int value) { return value; }
                void Counter::bump() { m_count += helper(); }
                int Counter::helper() const { return 1; }
                }
                """)
            write(root, "src/main.cpp", """
                #include "parts/tools.hpp"
                /* nor is named_in_comments(2) */
                const char* text = "named_in_comments(3)";
                int main() { parts::Counter c; c.bump(); return parts::used_by_program(c.count()); }
                """)
            write(root, "tests/parts/tools_test.cpp", """
                #include "parts/tools.hpp"
                int a = parts::only_tested(1) + parts::tested_and_benched(2) + parts::hook(3);
                int b = parts::Counter().observed();
                """)
            write(root, "bench/tools_bench.cpp", """
                #include "parts/tools.hpp"
                int c = parts::only_benched(1) + parts::tested_and_benched(2);
                """)

            result = self.run_check(root)
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertEqual(result.stdout.splitlines(), [
                "src/parts/tools.hpp:6: only_tested: only tests use it",
                "src/parts/tools.hpp:7: only_benched: only benchmarks use it",
                "src/parts/tools.hpp:8: tested_and_benched: only tests and benchmarks use it",
                "src/parts/tools.hpp:9: named_in_comments: nothing uses it",
                "src/parts/tools.hpp:10: unused: nothing uses it",
                "src/parts/tools.hpp:19: observed: only tests use it",
            ])

            write(root, "allowed.txt", """
                # by design
                src/parts/tools.hpp observed  # an observer for its tests
                src/parts/tools.hpp only_tested
                src/parts/tools.hpp only_benched
                src/parts/tools.hpp tested_and_benched
                src/parts/tools.hpp named_in_comments
                src/parts/tools.hpp unused
                """)
            result = self.run_check(root, str(root / "allowed.txt"))
            self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)

            # Entries that no longer hold are named.
            with (root / "allowed.txt").open("a") as allowed:
                allowed.write("src/parts/tools.hpp used_by_program\nsrc/parts/tools.hpp gone\n")
            result = self.run_check(root, str(root / "allowed.txt"))
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertEqual(result.stdout.splitlines(), [
                "src/parts/tools.hpp: gone: allowed, but the header declares no such function",
                "src/parts/tools.hpp: used_by_program: allowed, but the program uses it",
            ])

    def test_refuses_an_allow_list_line_it_cannot_read(self):
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            write(root, "src/a.hpp", "int a();\n")
            write(root, "allowed.txt", "src/a.hpp\n")
            result = self.run_check(root, str(root / "allowed.txt"))
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("not 'path name'", result.stderr)


if __name__ == "__main__":
    unittest.main()
