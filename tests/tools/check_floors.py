#!/usr/bin/env python3
"""Fails when a file includes a header from a floor above its own.

    check_floors.py SOURCE_DIR

The order is read from where the build takes it: the glimra_floor(...) calls
of mqzelmorapi/CMakeLists.txt, each floor with the floors it may use (BELOW).
A floor may include its own headers and those of every floor below it, and
spells them "<floor>/<file>.h"; the class library never spells them
"mqzelmorapi/...", which would reach past its floors' include folders. The
layers outside it are checked too: the runtime (automation/) includes nothing
of the OS layer (platform/) or above, and text/ and fileio/ nothing but
themselves and each other.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def floors_of(cmake_text):
    """{floor: set of floors it may include}, the order made transitive."""
    below = {}
    for call in re.finditer(r'glimra_floor\((\w+)(.*?)\)\n', cmake_text, re.S):
        floor, args = call.group(1), call.group(2)
        words = args.split()
        uses = set()
        if 'BELOW' in words:
            for word in words[words.index('BELOW') + 1:]:
                if word == 'PRIVATE':
                    break
                if word.startswith('mqzelmorapi_'):
                    uses.add(word[len('mqzelmorapi_'):])
                elif word == 'glimra::xml':  # the XML library lies in utilities/
                    uses.add('utilities')
        below[floor] = uses
    allowed = {}
    for floor in below:
        seen, todo = {floor}, [floor]
        while todo:
            for lower in below.get(todo.pop(), ()):
                if lower not in seen:
                    seen.add(lower)
                    todo.append(lower)
        allowed[floor] = seen
    return allowed


def sources(folder):
    return sorted(p for p in folder.rglob('*') if p.suffix in ('.h', '.cpp', '.in'))


def main():
    root = pathlib.Path(sys.argv[1])
    allowed = floors_of((root / 'mqzelmorapi' / 'CMakeLists.txt').read_text())
    if len(allowed) < 2:
        print('check_floors: no floors found in mqzelmorapi/CMakeLists.txt')
        return 1
    problems = []
    for path in sources(root / 'mqzelmorapi'):
        rel = path.relative_to(root / 'mqzelmorapi')
        floor = rel.parts[0]
        if floor not in allowed:
            problems.append(f'mqzelmorapi/{rel}: lies in no floor ({", ".join(sorted(allowed))})')
            continue
        for header in INCLUDE.findall(path.read_text(errors='replace')):
            top = header.split('/')[0]
            if top == 'mqzelmorapi':
                problems.append(f'mqzelmorapi/{rel}: includes "{header}"; spell it "{header[12:]}"')
            elif top in allowed and top not in allowed[floor]:
                problems.append(f'mqzelmorapi/{rel}: floor {floor} includes "{header}" of floor {top} above it')
    # The layers beneath the class library.
    beneath = {'automation': {'automation', 'text', 'fileio'},
               'text': {'text', 'fileio'}, 'fileio': {'fileio', 'text'}}
    tops = {p.name for p in root.iterdir() if p.is_dir()}
    for layer, may in beneath.items():
        for path in sources(root / layer):
            for header in INCLUDE.findall(path.read_text(errors='replace')):
                top = header.split('/')[0]
                if top in tops and top not in may:
                    problems.append(f'{path.relative_to(root)}: {layer} includes "{header}" of a layer above it')
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
