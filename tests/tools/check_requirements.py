#!/usr/bin/env python3
"""Fails, naming the package, unless this interpreter imports every package a requirements
file pins, at its pinned version: the tools must not lean on packages of the system's Python."""
import importlib
import importlib.metadata
import re
import sys


def main(requirements: str) -> int:
    missing = []
    for line in open(requirements, encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        name, _, pinned = line.partition("==")
        try:
            version = importlib.metadata.version(name)
            importlib.import_module(re.sub(r"[-.]", "_", name))
        except (importlib.metadata.PackageNotFoundError, ImportError) as error:
            missing.append(f"{name} ({error})")
            continue
        if pinned and version != pinned:
            missing.append(f"{name} {version}, not {pinned}")
    for problem in missing:
        print(f"{sys.executable} lacks {problem}", file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
