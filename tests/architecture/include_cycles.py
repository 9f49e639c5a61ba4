#!/usr/bin/python3
"""Finds include cycles between the folders of src/.

Each top-level folder of src/ is one node, except the folders named with
--split (db), whose sub-folders are nodes of their own: db/model, db/sql, ...
An edge A -> B is an `#include "B/..."` in a file of A. A cycle is a set of
two or more nodes that reach each other; each is printed with one include
that makes each of its edges. Exits 1 when there is a cycle, 0 otherwise.

Usage: include_cycles.py [--split AREA]... SRC_DIR
       include_cycles.py --self-test
"""

import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_ENDINGS = ('.hpp', '.cpp', '.h', '.cc')


def node_of(relative_path, split):
    """The node of a path relative to src/ ("db/sql/x.hpp" -> "db/sql")."""
    parts = relative_path.split('/')
    if len(parts) == 1:
        return parts[0].rsplit('.', 1)[0]  # a file directly in src/, e.g. main
    if parts[0] in split and len(parts) > 2:
        return parts[0] + '/' + parts[1]
    return parts[0]


def include_edges(src_dir, split):
    """{(from, to): 'file -> include'} for every include between two nodes."""
    edges = {}
    for folder, _, files in os.walk(src_dir):
        for name in sorted(files):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, src_dir)
            source = node_of(relative, split)
            with open(path, encoding='utf-8', errors='replace') as text:
                for line in text:
                    match = INCLUDE.match(line)
                    if not match or '/' not in match.group(1):
                        continue
                    target = node_of(match.group(1), split)
                    if target != source:
                        edges.setdefault((source, target), f'{relative} -> {match.group(1)}')
    return edges


def cycles(edges):
    """The strongly connected components of two or more nodes (Tarjan)."""
    graph = {}
    for source, target in edges:
        graph.setdefault(source, []).append(target)
        graph.setdefault(target, [])
    index, low, on_stack, stack, found = {}, {}, set(), [], []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for target in graph[node]:
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            visit(node)
    return found


def report(src_dir, split):
    edges = include_edges(src_dir, split)
    found = cycles(edges)
    for component in found:
        members = set(component)
        print('include cycle between: ' + ', '.join(component))
        for (source, target), example in sorted(edges.items()):
            if source in members and target in members:
                print(f'  {source} -> {target}: {example}')
    if not found:
        nodes = {node for edge in edges for node in edge}
        print(f'no include cycle among {len(nodes)} folders ({len(edges)} edges)')
    return 1 if found else 0


def self_test():
    """The finder reports a cycle inside a split area and passes a tree without one."""
    with tempfile.TemporaryDirectory() as root:
        def write(path, *includes):
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), 'w') as out:
                out.writelines(f'#include "{name}"\n' for name in includes)
        write('core/a.hpp')
        write('db/model/m.hpp', 'core/a.hpp')
        write('db/sql/s.hpp', 'db/model/m.hpp', 'db/sql/t.hpp')
        write('store/x.cpp', 'db/sql/s.hpp')
        if cycles(include_edges(root, {'db'})):
            print('self-test: a tree without a cycle was reported')
            return 1
        write('db/model/back.cpp', 'db/sql/s.hpp')
        if cycles(include_edges(root, {'db'})) != [['db/model', 'db/sql']]:
            print('self-test: the cycle db/model <-> db/sql was not reported')
            return 1
        # Without the split the same tree has no cycle between areas.
        if cycles(include_edges(root, set())):
            print('self-test: includes inside one area were taken for a cycle')
            return 1
    print('self-test passed')
    return 0


def main(arguments):
    if arguments == ['--self-test']:
        return self_test()
    split = set()
    while len(arguments) >= 2 and arguments[0] == '--split':
        split.add(arguments[1])
        arguments = arguments[2:]
    if len(arguments) != 1:
        print(__doc__)
        return 2
    return report(arguments[0], split)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
