#!/usr/bin/env python3
"""Fails when a library includes a header of a library above it.

Every top directory of the source is one library with a level; code may
include headers of its own library and of libraries of a lower level only.
A folder inside a library that LEVELS names (voice/sip) is a part of that
library with a level of its own: it and its library include one another,
and other libraries see it at its level.
Tests (tests/, bench/, */tests/, *_test.cpp, *_test_env.*) sit above
everything and may include anything.

Usage: check_includes.py [SOURCE_DIR]   (default: the directory above this script)
       check_includes.py --self-test
"""

import os
import re
import sys
import tempfile

# The library order, lowest first. Libraries of one level do not include
# one another.
LEVELS = {
    "base": 0,      # failure type, text, child processes, file replacement, small files, locks, escaping
    "console": 1,   # the PC text-mode model, its backends, keys, palette
    "editor": 2,    # the one-line field editor
    "images": 2,    # screen pictures: mkovl and its sources
    "records": 3,   # the record file, its locks, reading orders, the purge's copy, program-wide state; draws nothing
    "screens": 4,   # the add form, confirmation, edit and delete mode, the purge's box
    "voice": 4,     # zfax, the voice program
    "voice/sip": 4,  # the SIP user agent on libre, a part of voice/ in a folder of its own
    "calls": 5,     # the call run
    "desk": 5,      # the front desk's tools
    "schedule": 5,  # the minute scheduler
    "pms": 5,       # wkup-pms, the hotel's PMS link: the orders it sets, the calls' ends it reads back
    "app": 6,       # start-up, the main menu, main
    "scripts": 7,   # wkup-init and the project's scripts
}
TEST_LEVEL = 100
SOURCE_SUFFIXES = (".h", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def is_test(relative):
    parts = relative.split("/")
    name = parts[-1]
    return (parts[0] in ("tests", "bench") or "tests" in parts[1:-1] or
            re.search(r"_test(_env)?\.(h|cpp|cc)$", name) is not None)


def level_of(library):
    if library in ("tests", "bench"):
        return TEST_LEVEL
    return LEVELS.get(library)


def library_of(path):
    """The library of a source path or include: its longest folder named in LEVELS."""
    parts = path.split("/")[:-1]
    for length in range(len(parts), 0, -1):
        name = "/".join(parts[:length])
        if name in LEVELS:
            return name
    return parts[0] if parts else None


def same_library(a, b):
    return a.split("/")[0] == b.split("/")[0]


def source_files(root):
    for directory, subdirectories, files in os.walk(root):
        subdirectories[:] = sorted(d for d in subdirectories
                                   if not d.startswith((".", "build")))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(directory, name)
                yield os.path.relpath(path, root).replace(os.sep, "/")


def problems(root):
    found = []
    for relative in source_files(root):
        if "/" not in relative:
            continue
        library = library_of(relative)
        if level_of(library) is None:
            found.append(f"{relative}: {library}/ is not in the library order "
                         f"(give it a level in LEVELS of {os.path.basename(__file__)})")
            continue
        test = is_test(relative)
        level = level_of(library)
        with open(os.path.join(root, relative), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = library_of(match.group(1)) if "/" in match.group(1) else None
                where = f"{relative}:{number}: \"{match.group(1)}\""
                if target is None or level_of(target) is None:
                    found.append(f"{where} names no library: include \"library/header.h\"")
                elif not test and not same_library(target, library) and level_of(target) >= level:
                    found.append(f"{where} points upward: {library} (level {level}) "
                                 f"may not include {target} (level {level_of(target)})")
    return found


def self_test():
    cases = [
        ("console/palette.h", '#include "records/globals.h"\n', 1),
        ("records/globals.cpp", '#include "console/console.h"\n', 0),
        ("records/purge.cpp", '#include "records/purge.h"\n', 0),
        ("screens/confirm.cpp", '#include "voice/dial.h"\n', 1),
        ("calls/call_run.cpp", '#include "tests/support/test_env.h"\n', 1),
        ("calls/call_run_test.cpp", '#include "app/startup.h"\n', 0),
        ("voice/tests/zfax_test.cpp", '#include "tests/support/test_env.h"\n', 0),
        ("editor/qinput.cpp", '#include "qinput.h"\n', 1),
        ("newlib/thing.cpp", '#include "base/text.h"\n', 1),
        ("voice/sip/user_agent.cpp", '#include "voice/settings.h"\n', 0),
        ("voice/call_engine.cpp", '#include "voice/sip/sip_engine.h"\n', 0),
        ("calls/call_run.cpp", '#include "voice/sip/sip_engine.h"\n', 0),
        ("screens/confirm.cpp", '#include "voice/sip/g711.h"\n', 1),
        ("voice/sip/g711.cpp", '#include "calls/call_run.h"\n', 1),
    ]
    failed = 0
    for relative, text, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, os.path.dirname(relative)))
            with open(os.path.join(root, relative), "w", encoding="utf-8") as f:
                f.write(text)
            got = len(problems(root))
            if got != expected:
                print(f"self-test: {relative} with {text.strip()}: {got} problems, expected {expected}")
                failed += 1
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    found = problems(root)
    for problem in found:
        print(problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
