"""The files that the benchmarks work on: a copy of some of this machine's own packages."""

import os
import shutil
import subprocess
from pathlib import Path

PROGRAMS = ["/bin/bash", "/bin/ls", "/usr/bin/perl", "/usr/bin/git"]
# The first forty programs of coreutils, for the cost of one instruction.
MANY_PROGRAMS = [line for line in subprocess.check_output(["dpkg", "-L", "coreutils"], text=True).splitlines()
                 if line.startswith(("/bin/", "/usr/bin/"))][:40]
# Every recipe is based on a kernel.
KERNEL = "boot/vmlinuz-placeholder"

# The programs, their libraries, and then enough of what the build has installed to make up the size.
PACKAGES = """bash coreutils dash git perl perl-base perl-modules-5.36 libperl5.36:amd64
    libacl1:amd64 libattr1:amd64 libc6:amd64 libcrypt1:amd64 libpcre2-8-0:amd64 libselinux1:amd64 libtinfo6:amd64 zlib1g:amd64
    cmake-data libc6-dev:amd64 libglib2.0-dev:amd64 libpoco-dev:amd64 libstdc++-12-dev:amd64
    linux-libc-dev:amd64""".split()


class Tree:
    """A directory, with what lies below it at this moment."""

    def __init__(self, root):
        self.root = root
        self.paths = sorted(root.rglob("*"))
        self.names = [str(path.relative_to(root)) for path in self.paths]
        self.sizes = [path.stat().st_size for path in self.paths if path.is_file() and not path.is_symlink()]

    def __str__(self):
        return f"{len(self.sizes):,} files of {sum(self.sizes) / 1e6:.0f} MB"


def make_corpus(root):
    listed = subprocess.check_output(["dpkg", "-L", *PACKAGES], text=True).splitlines()
    # Many machines are installed without documentation.
    paths = {Path(line) for line in listed if line.startswith("/") and os.path.lexists(line)}
    # Where /bin and /lib are links, the copy has the directories that the packages name.
    parents = {path.parent for path in paths}
    for path in sorted(paths):
        copy = root / path.relative_to("/")
        if path in parents or (path.is_dir() and not path.is_symlink()):
            copy.mkdir(parents=True, exist_ok=True)
        else:
            shutil.copy2(path, copy, follow_symlinks=False)
    (root / KERNEL).parent.mkdir(exist_ok=True)
    (root / KERNEL).write_text("This is no kernel.\n")
    return Tree(root)
