"""The program's version and banner, read from the build's one place."""
import os
import re

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "CMakeLists.txt")) as f:
    VERSION = re.search(r"project\(tagsnip VERSION (\S+)", f.read()).group(1)

BANNER = b"Tagsnip ver %s Copyright (c) 2026 the Tagsnip authors" % VERSION.encode()
