"""A running sandbox, and the ways in which the benchmarks fill it."""

import contextlib
import os
import re
import sqlite3
import subprocess
from pathlib import Path

from corpus import KERNEL, MANY_PROGRAMS, PROGRAMS
from measure import run

PROJECT = Path(__file__).resolve().parent.parent


def treeload_command(root, family="Debian", package="corpus"):
    return ["treeload", f"--family={family}", "--family-version=12", "--arch=x86_64", "--os=linux",
            f"--package={package}", "--package-version=1", f"--root={root}"]


@contextlib.contextmanager
def sandbox(root):
    # The command hands us the sandbox's environment, and keeps its daemons running until we close the pipe.
    command = [PROJECT / "scripts/sandbox", root, "sh", "-c", "env -0; echo END; exec cat"]
    with subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) as process:
        text = ""
        for line in process.stdout:
            text += line
            if text.endswith("\0END\n"):
                break
        else:
            raise RuntimeError(f"the sandbox {root} did not start")
        yield Installation(root, dict(entry.split("=", 1) for entry in text.split("\0")[:-1]), process.pid)


class Installation:
    # The first of each kind, in a new repository.
    FAMILY = RECIPE = MACHINE = JOB = 1
    # The recipe of many programs, which is never built.
    MANY_RECIPE = 2

    def __init__(self, root, environment, sandbox_pid):
        self.home = root / "opt/Dizedared"
        self.environment = environment
        self.repository = self.home / "var/Repository.db"
        self.endpoint = re.search(r"^qmrepod\.endpoint (\S+)", (self.home / "etc/conf").read_text(), re.M)[1]
        self._sandbox_pid = sandbox_pid

    def run(self, *command):
        return run(command, self.environment)

    def sql(self, statement, *arguments):
        with contextlib.closing(sqlite3.connect(self.repository)) as database, database:
            return database.execute(statement, arguments).fetchall()

    def service_memory(self, field):
        """A figure of qmrepod's /proc status, in KiB."""
        pid = run(["pgrep", "-P", str(self._sandbox_pid), "-x", "qmrepod"]).strip()
        return int(re.search(rf"{field}:\s+(\d+)", Path(f"/proc/{pid}/status").read_text())[1])

    def load(self, corpus):
        """Imports the corpus, and builds an image of the programs for one machine."""
        self.run(*treeload_command(corpus.root))
        [(kernel,)] = self.sql("SELECT FileId FROM dentries WHERE pathname = ?", f"/{KERNEL}")
        for name, programs in (("bench", PROGRAMS), ("many", MANY_PROGRAMS)):
            self.run("qmsh", "add", "recipe", f"--recipename={name}", f"--familyid={self.FAMILY}",
                     "--envtype=Lightweight", f"--kernelid={kernel}",
                     *(f"--stack=blueprintPathname:{program}" for program in programs))
        self.run("qmsh", "add", "machine", "--machine=node", "--pxe_ether=52:54:00:00:00:01", "--arch=x86_64",
                 "--cpu=x86_64")
        self.run("qmsh", "build", "job", f"--recipeid={self.RECIPE}", f"--machineid={self.MACHINE}")
        self.run("qmsh", "test", "jobstatus", f"--jobid={self.JOB}", "--timelimit=60")

    def grow_tenfold(self, corpus):
        """Imports the corpus nine times more: as other families with the same paths, and into ours below /opt."""
        for number in range(4):
            self.run(*treeload_command(corpus.root, family=f"Other{number}"))
        for number in range(5):
            root = corpus.root.with_name(f"moved{number}")
            os.renames(corpus.root, root / f"opt/{number}")
            self.run(*treeload_command(root, package=f"copy{number}"))
            os.renames(root / f"opt/{number}", corpus.root)

    def new_job(self, recipe=RECIPE):
        """A job like the first, of the recipe, with no contents yet. It is not queued, so no build competes with the
        caller."""
        [(last,)] = self.sql("SELECT max(id) FROM jobs")
        self._copy("jobs", f"id = {self.JOB}", [last + 1], id="n", recipe=str(recipe))
        return last + 1

    def grow_fleet(self, count):
        """Copies the first machine, and its job with the history of its build, until there are so many of each."""
        self.sql("DELETE FROM jobs WHERE id > ?", self.JOB)
        ids = range(2, count + 1)
        self._copy("interfaces", f"machine = {self.MACHINE}", ids, id="n", machine="n",
                   mac_addr="printf('52:54:00:00:%02x:%02x', n / 256, n % 256)")
        self._copy("machines", f"id = {self.MACHINE}", ids, id="n", name="name || n", pxe_if="n", bmc_if="n")
        self._copy("jobs", f"id = {self.JOB}", ids, id="n", machine="n")
        self._copy("actions", f"object = {self.JOB} AND type LIKE 'job.%'", ids, id="NULL", object="n")

    def _copy(self, table, condition, numbers, **changes):
        """Copies rows once for each of the numbers. The changes are SQL expressions, in which the number is `n`."""
        names = self.sql("SELECT name FROM pragma_table_info(?)", table)
        columns = [changes.get(name, f'"{name}"') for (name,) in names]
        self.sql(f"INSERT INTO {table} SELECT {', '.join(columns)}"
                 f" FROM (SELECT value AS n FROM json_each(?)), {table} WHERE {condition}", str(list(numbers)))
