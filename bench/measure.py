"""Times commands against each other, and keeps the table of results."""

import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from typing import Callable

MEMORY_LIMIT_MIB = 64


def run(command, environment=None):
    """Gives the command's output. A failure ends the benchmarks, so that it can never count as a fast run."""
    # Files, not pipes: our reading would be part of the time.
    with tempfile.TemporaryFile("w+") as output, tempfile.TemporaryFile("w+") as errors:
        status = subprocess.call(command, env=environment, stdin=subprocess.DEVNULL, stdout=output, stderr=errors)
        output.seek(0)
        errors.seek(0)
        if status != 0:
            raise RuntimeError(f"{command} ended with status {status}:\n{errors.read() or output.read()}")
        return output.read()


def shell(script, *arguments):
    return ["sh", "-ec", script, "sh", *arguments]


def expect(condition, complaint):
    if not condition:
        raise RuntimeError(complaint)


class AnonymousPeak:
    """The most memory of its own that one process of the job held, sampled while the run lasts.

    Pages of a file that a process maps count as resident too, but they are the file's pages in the kernel's cache,
    which every reader of the file fills, and which the kernel takes back whenever it likes: they are no cost of the
    process. A sample every millisecond misses no allocation that matters here.

    Only the job's processes count. A child of ours holds our memory, or shares it, until it has started the job's
    program; and a number that a process left behind may already be another's, which has another parent."""

    INTERVAL = 0.001

    def __enter__(self):
        self.mib = 0
        self._ours = os.readlink("/proc/self/exe")
        # Such as the daemons of a sandbox.
        self._earlier = set(_children(os.getpid()))
        self._done = threading.Event()
        self._sampler = threading.Thread(target=self._sample)
        self._sampler.start()
        return self

    def __exit__(self, *_):
        self._done.set()
        self._sampler.join()

    def _sample(self):
        while not self._done.wait(self.INTERVAL):
            for child in set(_children(os.getpid())) - self._earlier:
                self._sample_below(os.getpid(), child)

    def _sample_below(self, parent, pid):
        try:
            # Read first: a process's program and memory change at once, so one that no longer runs ours no longer
            # holds our memory either.
            program = os.readlink(f"/proc/{pid}/exe")
            status = _status(pid)
        except OSError:
            return
        if program == self._ours or status.get("PPid") != str(parent):
            return
        self.mib = max(self.mib, int(status.get("RssAnon", "0 kB").split()[0]) / 1024)
        for child in _children(pid):
            self._sample_below(pid, child)


def _children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as listing:
            return [int(child) for child in listing.read().split()]
    except OSError:
        return []


def _status(pid):
    """The fields of the process's /proc status, by name."""
    with open(f"/proc/{pid}/status") as status:
        return dict(line.rstrip("\n").split(":\t", 1) for line in status if ":\t" in line)


@dataclass
class Side:
    """One side of a comparison."""

    name: str
    # Clears away the last run, untimed, and gives the command of the next.
    prepare: Callable[[], list]
    environment: dict = None
    # Sees the output of the first run, and raises if the work is not done.
    check: Callable[[str], None] = lambda output: None
    seconds: list = field(default_factory=list)
    peak_mib: float = 0
    anonymous_mib: float = 0

    def warm_up(self):
        """This run is not timed. It fills the caches, and finds the largest process."""
        command = self.prepare()
        with tempfile.NamedTemporaryFile("r") as figure:
            with AnonymousPeak() as anonymous:
                output = run(["time", "-f", "%M", "-o", figure.name, *command], self.environment)
            self.peak_mib = int(figure.read()) / 1024
        self.anonymous_mib = anonymous.mib
        self.check(output)

    def time(self):
        command = self.prepare()
        start = time.perf_counter()
        run(command, self.environment)
        self.seconds.append(time.perf_counter() - start)

    @property
    def median(self):
        return statistics.median(self.seconds)


def race(rounds, *sides):
    """The sides take turns, so that whatever else the machine does falls on all alike."""
    print(f"Timing {', '.join(side.name for side in sides)}".replace("`", ""), file=sys.stderr)
    os.sync()
    for side in sides:
        side.warm_up()
    for _ in range(rounds):
        for side in sides:
            side.time()


class Report:
    def __init__(self):
        self.missed = False
        self._rows = []
        self._notes = []

    def compare(self, ours, peer, target):
        ratio = ours.median / peer.median
        verdict = self._verdict(ratio <= target and ours.anonymous_mib <= MEMORY_LIMIT_MIB)
        self._rows.append([ours.name, peer.name, _duration(ours), _duration(peer), f"{ratio:.2f}", f"{target:g}",
                           f"{ours.peak_mib:.0f} MiB", f"{ours.anonymous_mib:.0f} MiB", verdict])

    def note(self, text, met=None):
        self._notes.append(f"- {text}." if met is None else f"- {text}: {self._verdict(met)}.")

    def __str__(self):
        head = ["job", "peer", "time", "peer's", "ratio", "at most", "peak memory", "of its own", "target"]
        rule = ["---", "---", *["--:"] * 6, "---"]
        return "\n".join([*(f"| {' | '.join(row)} |" for row in [head, rule, *self._rows]), "", *self._notes])

    def _verdict(self, met):
        self.missed |= not met
        return "met" if met else "**missed**"


def _duration(side):
    # Three digits of milliseconds, unless they round up to a second: 0.9996 s is "1.00 s", not "1e+03 ms".
    milliseconds = float(f"{side.median * 1000:.3g}")
    return f"{side.median:.2f} s" if milliseconds >= 1000 else f"{milliseconds:.3g} ms"
