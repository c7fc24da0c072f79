"""What the benchmarks measure of a job's memory: the job's own processes, and nothing of ours."""

import os
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))
from measure import AnonymousPeak, run  # noqa: E402

BALLAST_MIB = 64


class MemoryOfItsOwn(unittest.TestCase):
    def test_a_child_that_has_not_yet_started_its_program_is_not_counted(self):
        ballast = b"x" * (BALLAST_MIB << 20)
        # Until it finds its program, a child of ours holds our memory; a long PATH makes that last.
        path = ":".join(f"/nonexistent/{number}" for number in range(3000)) + ":" + os.environ["PATH"]
        for _ in range(10):
            with AnonymousPeak() as sampled:
                run(["true"], dict(os.environ, PATH=path))
            self.assertLess(sampled.mib, BALLAST_MIB / 8)
        self.assertEqual(len(ballast), BALLAST_MIB << 20)


if __name__ == "__main__":
    unittest.main()
