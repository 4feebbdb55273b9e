#!/usr/bin/env python3
"""build_assets.py SOURCE_DIR OUTPUT_DIR [STAMP]: builds the SD card's assets (see kivo_assets/build.py).
Writes STAMP after a successful build, for the build system."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True

from kivo_assets.build import BuildError, build  # noqa: E402


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    try:
        made = build(argv[1], argv[2], log=lambda line: None)
    except BuildError as e:
        print(f"build_assets: {e}", file=sys.stderr)
        return 1
    print(f"build_assets: {len(made)} files in {argv[2]}")
    if len(argv) == 4:
        with open(argv[3], "w") as f:
            f.write("\n".join(made) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
