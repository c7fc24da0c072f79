"""The benchmarks. scripts/bench runs them, and docs/benchmarks.md says what is compared and why."""

import contextlib
import functools
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import urllib.parse
import urllib.request
from pathlib import Path

from corpus import MANY_PROGRAMS, PROGRAMS, Tree, make_corpus
from installation import PROJECT, Installation, sandbox, treeload_command
from measure import MEMORY_LIMIT_MIB, Report, Side, expect, race, run, shell

DRACUT_INSTALL = PROJECT / "build/peers/usr/lib/dracut/dracut-install"
# What a log is cut back to, Repo::kLogSizeLimit.
LOG_SIZE_LIMIT = 16 << 20

# What `qmsh print families` sends.
FAMILIES_HEADERS = {"Content-Type": "text/xml; charset=utf-8",
                    "SOAPAction": '"urn:dizedared:service#getAvailableFamilies"'}
FAMILIES_REQUEST = """<?xml version="1.0" encoding="UTF-8"?>
<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:qmt="urn:dizedared:service">
<SOAP-ENV:Body><qmt:getAvailableFamilies></qmt:getAvailableFamilies></SOAP-ENV:Body></SOAP-ENV:Envelope>"""


def remove_tree(root):
    # Many at once: where the file system discards each file's blocks, one remover takes longer than all that is timed.
    run(shell('find "$1" -type f -print0 | xargs -0 -r -P 32 -n 128 rm -f; rm -r "$1"', root))


class Workplace(contextlib.ExitStack):
    """The corpus, and two installations that hold it once and ten times. Each is made when it is first needed."""

    def __init__(self):
        super().__init__()
        self.root = Path(tempfile.mkdtemp(prefix="dizedared-bench-"))
        self.callback(remove_tree, self.root)
        self.corpus = make_corpus(self.root / "corpus")
        # Where every timed command writes.
        self.out = self.root / "out"
        self.out.mkdir()

    @functools.cached_property
    def small(self):
        return self._installation("small")

    @functools.cached_property
    def large(self):
        installation = self._installation("large")
        installation.grow_tenfold(self.corpus)
        return installation

    def afresh(self, command, set_up=None):
        """For a Side: the command finds `out` empty, and nothing of an earlier run still on its way to the disk."""

        def prepare():
            remove_tree(self.out)
            self.out.mkdir()
            if set_up:
                set_up()
            os.sync()
            return command

        return prepare

    def _installation(self, name):
        installation = self.enter_context(sandbox(self.root / name))
        installation.load(self.corpus)
        return installation


class NewEachRun:
    """A sandbox whose repository is new again before each run, with its daemons up and holding it, as an import meets
    them: the run then gives back the log that it grew. Into a file that no other program holds, its close would copy
    the log into the database and delete it, as SQLite's last connection does."""

    def __init__(self, stack, root):
        self._root = root
        self._empty = root.with_name(f"{root.name}.db")
        self._running = contextlib.ExitStack()
        stack.callback(self._running.close)
        with sandbox(root) as new:
            run(["sqlite3", new.repository, f".backup '{self._empty}'"])
        self.environment = new.environment
        self.log = Path(f"{new.repository}-wal")
        self._repository = new.repository

    def renew(self):
        self._running.close()
        for leftover in (self.log, Path(f"{self._repository}-shm")):
            leftover.unlink(missing_ok=True)
        shutil.copy(self._empty, self._repository)
        self._running.enter_context(sandbox(self._root))


def treeload(work, report):
    corpus, store = work.corpus.root, work.out / "store"
    new = NewEachRun(work, work.root / "new")

    def check(output):
        expect(output == f"{Installation.FAMILY}\n", f"`treeload` printed {output!r}, not the family's id")
        expect(new.log.stat().st_size <= LOG_SIZE_LIMIT, f"`treeload` left a log of {new.log.stat().st_size:,} bytes")

    ours = Side("`treeload`", work.afresh(treeload_command(corpus), new.renew), new.environment, check)
    copy = Side("`cp -a` and `sync`", work.afresh(shell('cp -a "$1" "$2"; sync -f "$2"', corpus, store)))
    commit = Side("`ostree commit`", work.afresh(["ostree", "commit", f"--repo={store}", "--branch=corpus", corpus],
                                                 lambda: run(["ostree", "init", f"--repo={store}", "--mode=bare"])))
    race(5, ours, copy, commit)
    report.compare(ours, copy, 2.5)
    report.compare(ours, commit, 1)


def storegetfile(work, report):
    corpus, tree, listing = work.corpus.root, work.out / "tree", work.root / "dentries.list"
    dentries = work.small.sql("SELECT FileId, pathname FROM dentries WHERE family = ? AND pathname != '/'"
                              " ORDER BY pathname", work.small.FAMILY)
    listing.write_text("".join(f"{dentry}|file://{urllib.parse.quote(path)}\n" for dentry, path in dentries))

    ours = Side("`storegetfile`", work.afresh(["storegetfile", "-s", "-p", tree, "-f", listing], tree.mkdir),
                work.small.environment, lambda _: run(["diff", "-rq", "--no-dereference", corpus, tree]))
    copy = Side("`cp -a`", work.afresh(["cp", "-a", corpus, tree]))
    race(5, ours, copy)
    report.compare(ours, copy, 1.5)


def jobfill(work, report):
    images = []

    def check_image(programs):
        def check(_):
            images.append(Tree(work.out))
            enter = ["/usr/sbin/chroot"] if os.geteuid() == 0 else ["unshare", "-r", "/usr/sbin/chroot"]
            # Neither image has devices, and two of the programs will not start without this one.
            (work.out / "dev").mkdir(exist_ok=True)
            (work.out / "dev/null").touch()
            for program in programs:
                # `false` says its version too, and then fails as it should.
                started = subprocess.run([*enter, work.out, program, "--version"], capture_output=True, text=True)
                expect(started.stdout.strip(), f"{program} does not start in the image: {started.stderr}")

        return check

    def filling(name, installation, recipe=Installation.RECIPE, programs=PROGRAMS):
        def prepare():
            return work.afresh(shell('jobfill --jobID="$1" --libdirs="$2" --output >"$3"; root=$4 sh "$3"',
                                     str(installation.new_job(recipe)), installation.home / "etc/libdirs.conf",
                                     work.root / "fill.sh", work.out))()

        return Side(name, prepare, installation.environment, check_image(programs))

    def installing(name, programs):
        return Side(name, work.afresh([DRACUT_INSTALL, "-D", work.out, "-l", *programs]), check=check_image(programs))

    ours = filling("`jobfill` and its script", work.small)
    tenfold = filling("the same, tenfold repository", work.large)
    many = filling(f"the same, {len(MANY_PROGRAMS)} programs", work.small, Installation.MANY_RECIPE, MANY_PROGRAMS)
    peer = installing("`dracut-install -l`", PROGRAMS)
    many_peer = installing(f"`dracut-install -l`, {len(MANY_PROGRAMS)} programs", MANY_PROGRAMS)
    race(11, ours, tenfold, peer, many, many_peer)
    expect(images[0].names == images[1].names, "the tenfold repository gives another image")
    report.compare(ours, peer, 1.5)
    report.compare(many, many_peer, 1.5)
    report.compare(tenfold, ours, 1.5)
    report.note(f"The image of `jobfill` has {images[0]}, and that of `dracut-install` {images[2]}; for"
                f" {len(MANY_PROGRAMS)} programs {images[3]} and {images[4]}")
    sizes = [f"{installation.repository.stat().st_size / 1e6:,.0f} MB" for installation in (work.small, work.large)]
    report.note(f"The repository takes {sizes[0]}, and the tenfold one {sizes[1]}")


def cpiopack(work, report):
    corpus, archive, listing = work.corpus, work.out / "corpus.cgz", work.root / "names.list"
    # Compressing all of it would take as long as the other benchmarks together.
    names = corpus.names[::3]
    listing.write_text("".join(f"{name}\n" for name in names))
    sizes = []

    def check_archive(_):
        sizes.append(f"{archive.stat().st_size / 1e6:.1f} MB")
        expect(run(shell('gzip -dc "$1" | cpio -t', archive)).splitlines() == names, "an archive is incomplete")

    pack = ["cpiopack", f"--completelist={listing}", f"--archive={archive}", f"--rootdir={corpus.root}/"]
    pipe = shell('cpio -o -H newc -D "$1" <"$2" | gzip >"$3"', corpus.root, listing, archive)
    ours = Side("`cpiopack`", work.afresh(pack), work.small.environment, check_archive)
    peer = Side("`cpio -o -H newc` into `gzip`", work.afresh(pipe), check=check_archive)
    race(5, ours, peer)
    report.compare(ours, peer, 1)
    report.note(f"The archive of `cpiopack` takes {sizes[0]}, and that of `cpio` and `gzip` {sizes[1]}")


def qmsh(work, report):
    one_request(work.small, report)
    long_listings(work, report)
    many_requests(work.small, report)


def one_request(installation, report):
    def check(output):
        expect("Debian" in output, "the family is not listed")

    headers = [f"-H{name}: {value}" for name, value in FAMILIES_HEADERS.items()]
    curl = ["curl", "-sSf", "--noproxy", "*", *headers, "--data-binary", FAMILIES_REQUEST, installation.endpoint]
    ours = Side("`qmsh print families`", lambda: ["qmsh", "print", "families"], installation.environment, check)
    peer = Side("`curl`, same request", lambda: curl, check=check)
    race(101, ours, peer)
    report.compare(ours, peer, 2)


def long_listings(work, report):
    def listing(noun, installation, count):
        return Side(f"`qmsh print {noun}`, {count:,}", lambda: ["qmsh", "print", noun], installation.environment,
                    lambda output: expect(output.count("\n") == 1 + count, f"not {count} {noun} are listed"))

    work.small.grow_fleet(500)
    work.large.grow_fleet(5000)
    for noun in ("machines", "jobs"):
        many, few = listing(noun, work.large, 5000), listing(noun, work.small, 500)
        race(11, many, few)
        report.compare(many, few, 12)
    peak = work.large.service_memory("VmHWM") / 1024
    report.note(f"`qmrepod` holds {peak:.0f} MiB at most while it serves these listings", peak <= MEMORY_LIMIT_MIB)


def many_requests(installation, report):
    request = urllib.request.Request(f"http://{installation.endpoint}/", FAMILIES_REQUEST.encode(), FAMILIES_HEADERS)
    direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def memory_after(requests):
        for _ in range(requests):
            direct.open(request).read()
        return installation.service_memory("RssAnon")

    before, after = memory_after(100), memory_after(10_000)
    report.note(f"`qmrepod` holds {before:,} KiB before 10,000 requests, and {after:,} KiB after", after <= before)


class Beside:
    """Processes that run beside the builds of one side, and only beside those: each side's preparation starts its own
    and stops any other side's. As root they are nobody's; otherwise ours, since nobody else's can be started."""

    UNREADABLE = PROJECT / "build/tests/support/unreadable-environment"
    # It runs its program anew every 5 ms.
    EXEC_LOOP = PROJECT / "build/tests/support/exec-loop"
    OWNER = "nobody's" if os.geteuid() == 0 else "our own"
    # A file system whose one program an exec waits for until it is let go. It takes root, and a mount namespace of
    # its own keeps it from the machine.
    HELD_EXEC = PROJECT / "build/tests/support/held-exec"
    CAN_HOLD = os.geteuid() == 0 and Path("/dev/fuse").exists()
    HOLD = """mkdir "$1" && "$2" "$1" /bin/sleep >"$1.said" &
        until grep -qx ready "$1.said" 2>/dev/null; do sleep 0.01; done
        "$1/program" 600 &
        until [ "$(cat /proc/$!/wchan)" = request_wait_answer ]; do sleep 0.01; done
        echo ready
        wait"""

    def __init__(self, stack):
        self._running = []
        self._folder = Path(stack.enter_context(tempfile.TemporaryDirectory()))
        stack.callback(self.stop)

    def holding_inside_an_exec(self):
        """Starts one process of our own user held inside an exec, until it is stopped."""
        def prepare():
            self.stop()
            held = self._folder / f"held{len(os.listdir(self._folder))}"
            process = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c", self.HOLD, "sh",
                                        held, self.HELD_EXEC], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       text=True, start_new_session=True)
            self._running.append(process)
            expect(process.stdout.readline() == "ready\n", "no process could be held inside an exec")

        return prepare

    def starting(self, command, count=1):
        def prepare():
            self.stop()
            user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
            for _ in range(count):
                process = subprocess.Popen([*user, command], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                           text=True, start_new_session=True)
                self._running.append(process)
                if command == self.UNREADABLE:
                    expect(process.stdout.readline() == "ready\n", "the process without a readable environment failed")

        return prepare

    def stop(self):
        for process in self._running:
            # With all that it started.
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        self._running = []


def builds(work, report):
    installation = work.small
    build = ["build-job", "-j", str(installation.JOB), "-t", "1", "-o", "1", "-m", "b"]
    beside = Beside(work)

    image = installation.home / f"var/jobs/{installation.JOB}/image.cgz"

    def building(name, set_up):
        def prepare():
            set_up()
            image.unlink(missing_ok=True)
            return build

        return Side(name, prepare, installation.environment, lambda _: expect(image.exists(), f"{name} built no image"))

    unreadable = building(f"`build-job`, beside {Beside.OWNER} process whose environment cannot be read",
                          beside.starting(Beside.UNREADABLE))
    loops = building(f"`build-job`, beside six {Beside.OWNER} processes in exec loops",
                     beside.starting(Beside.EXEC_LOOP, 6))
    alone = building("`build-job` alone", beside.stop)
    sides = [unreadable, loops]
    if Beside.CAN_HOLD:
        sides.append(building("`build-job`, beside a process of its own user held inside an exec",
                              beside.holding_inside_an_exec()))
    else:
        report.note("No process can be held inside an exec here, which takes root and /dev/fuse: that build is not run")
    race(9, *sides, alone)
    for side in sides:
        report.compare(side, alone, 1.1)


def main(names):
    benchmarks = {function.__name__: function
                  for function in (treeload, storegetfile, jobfill, cpiopack, qmsh, builds)}
    expect(set(names) <= set(benchmarks), f"the benchmarks are {', '.join(benchmarks)}")
    report = Report()
    report.note(f"The machine has {os.cpu_count()} cores, and a load of {os.getloadavg()[0]:.1f} at the start")
    with Workplace() as work:
        report.note(f"The corpus has {work.corpus}")
        for name, benchmark in benchmarks.items():
            if name in names or not names:
                benchmark(work, report)
    report.note(f"The load was {os.getloadavg()[0]:.1f} at the end")
    print(report)
    return 1 if report.missed else 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except Exception as error:
        print(f"bench: {error}", file=sys.stderr)
        sys.exit(2)
