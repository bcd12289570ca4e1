#!/usr/bin/env python3
"""Refuses a function name that two sources of one test program define at file scope.

The sanitizer trees compile each test program in unity batches. Two file-local functions of one
name but different parameters would then join one overload set, and a call could silently reach
the other file's function; the same name with the same parameters fails to compile only when the
two files share a batch. Each test program is the folder tests/<name>/; gtest's PrintTo printers
are overloads by design and are left alone. Prints each clash and exits 1, else exits 0.
"""
import collections
import os
import re
import sys

# A definition at column 0 with an unqualified name, not a test macro or a declaration.
DEFINITION = re.compile(
    r'^(?!TEST|INSTANTIATE|TYPED_TEST|namespace|using|typedef|return|struct|class|enum)'
    r'(?:template\s*<[^>]*>\s*)?(?:static\s+|inline\s+|constexpr\s+|const\s+)*'
    r'[A-Za-z_][\w:<>,\s\*&]*?[\s\*&]([A-Za-z_]\w*)\s*\((?:[^;]*$|.*\{.*$)')
OVERLOADED_BY_DESIGN = {'PrintTo'}


def definitions(path):
    with open(path, encoding='utf-8') as source:
        for line in source:
            match = DEFINITION.match(line)
            if match and '::' not in line.split('(')[0].split()[-1]:
                yield match.group(1)


def clashes(tests_root):
    for program in sorted(os.listdir(tests_root)):
        folder = os.path.join(tests_root, program)
        if not os.path.isdir(folder) or program == 'common':
            continue
        files_of = collections.defaultdict(set)
        for directory, _, names in os.walk(folder):
            for name in names:
                if name.endswith('.cpp'):
                    path = os.path.join(directory, name)
                    for function in definitions(path):
                        files_of[function].add(os.path.relpath(path, tests_root))
        for function, files in sorted(files_of.items()):
            if len(files) > 1 and function not in OVERLOADED_BY_DESIGN:
                yield program, function, sorted(files)


def main():
    tests_root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'tests')
    found = list(clashes(tests_root))
    for program, function, files in found:
        print(f'test_{program}: {function} is defined in {", ".join(files)}: give each its own name')
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
