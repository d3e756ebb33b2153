#!/usr/bin/env python3
"""Writes the sample game's header of system-call rows from the host's row list.

    gen_syscalls.py SYSCALL_LIST_INC OUTPUT_H

The list has one line per row, X(row, name, result, arguments) or X_NAMED(row, name, "stored
name", result, arguments), in row order; a list with a gap or a row out of place fails the build
instead of giving the game wrong stub addresses.
"""
import re
import sys

ROW = re.compile(r'^X(?:_NAMED)?\(\s*(\d+)\s*,\s*([A-Za-z_]\w*)\s*,', re.M)
ROWS = 289


def main():
    source, output = sys.argv[1], sys.argv[2]
    rows = ROW.findall(open(source).read())
    if len(rows) != ROWS:
        sys.exit("%s: found %d system-call rows, expected %d" % (source, len(rows), ROWS))
    lines = ["/* System-call rows of the platform, generated from %s: do not edit. */" % source.split("/src/")[-1],
             "#ifndef ZV5_SYSCALL_ROWS_H", "#define ZV5_SYSCALL_ROWS_H", ""]
    for i, (number, name) in enumerate(rows):
        if int(number) != i:
            sys.exit("%s: line %d is row %s" % (source, i, number))
        lines.append("#define ZV5_ROW_%s %d" % (name, i))
    lines += ["", "/* The game reaches row i at this address. */",
              "#define ZV5_SYSCALL_BASE 0x10000", "#define ZV5_SYSCALL_ROW_SIZE 12",
              "#define ZV5_SYSCALL_ADDRESS(name) (ZV5_SYSCALL_BASE + ZV5_SYSCALL_ROW_SIZE * ZV5_ROW_##name)",
              "", "#endif", ""]
    text = "\n".join(lines)
    try:
        if open(output).read() == text:
            return 0
    except OSError:
        pass
    with open(output, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
