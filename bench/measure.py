"""Times commands against each other, and keeps the table of results."""

import os
import statistics
import subprocess
import sys
import tempfile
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

    def warm_up(self):
        """This run is not timed. It fills the caches, and finds the largest process."""
        with tempfile.NamedTemporaryFile("r") as figure:
            self.check(run(["time", "-f", "%M", "-o", figure.name, *self.prepare()], self.environment))
            self.peak_mib = int(figure.read()) / 1024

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
        verdict = self._verdict(ratio <= target and ours.peak_mib <= MEMORY_LIMIT_MIB)
        self._rows.append([ours.name, peer.name, _duration(ours), _duration(peer), f"{ratio:.2f}", f"{target:g}",
                           f"{ours.peak_mib:.0f} MiB", verdict])

    def note(self, text, met=None):
        self._notes.append(f"- {text}." if met is None else f"- {text}: {self._verdict(met)}.")

    def __str__(self):
        head = ["job", "peer", "time", "peer's", "ratio", "at most", "peak memory", "target"]
        rule = ["---", "---", *["--:"] * 5, "---"]
        return "\n".join([*(f"| {' | '.join(row)} |" for row in [head, rule, *self._rows]), "", *self._notes])

    def _verdict(self, met):
        self.missed |= not met
        return "met" if met else "**missed**"


def _duration(side):
    return f"{side.median:.2f} s" if side.median >= 1 else f"{side.median * 1000:.3g} ms"
