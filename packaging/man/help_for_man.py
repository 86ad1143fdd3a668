#!/usr/bin/env python3
"""Runs a program with --help or --version and passes its answer on to
help2man, with the usage block in the shape help2man reads: each further
form of the command on an "or:" line, and a form wrapped over two lines
joined into one."""
import subprocess
import sys


def main() -> int:
    if len(sys.argv) != 3:
        sys.stderr.write("usage: help_for_man.py PROGRAM --help|--version\n")
        return 2
    program, option = sys.argv[1], sys.argv[2]
    done = subprocess.run([program, option], stdout=subprocess.PIPE, check=False)
    text = done.stdout.decode("utf-8", "replace")
    if option != "--help":
        sys.stdout.write(text)
        return done.returncode
    lines = text.split("\n")
    out = []
    in_usage = False
    for line in lines:
        if line.startswith("Usage: "):
            in_usage = True
            out.append(line)
            continue
        stripped = line.lstrip(" ")
        indent = len(line) - len(stripped)
        if in_usage and stripped and indent >= len("Usage: "):
            if indent == len("Usage: "):
                out.append("  or:  " + stripped)
            else:
                out[-1] = out[-1].rstrip() + " " + stripped
            continue
        in_usage = False
        out.append(line)
    sys.stdout.write("\n".join(out))
    return done.returncode


if __name__ == "__main__":
    sys.exit(main())
