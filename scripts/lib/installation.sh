# The steps that real installations, sandboxes and tests share. Each works below the ROOT that it is given, which
# resolve_root gives: empty for the real installation. None of them overwrites what an administrator owns.

# Every spelling of the root (a trailing slash, a link, a relative path) names the same installation, so the scripts
# and the programs that they start work on its one true path, which the programs resolve alike.
. "${BASH_SOURCE[0]%/*}/paths.sh"

# say WORDS...
# Writes the words to standard error, as one line. A standard error that is full, or that nobody reads any more, changes
# nothing of what the script does, as for its standard output (scripts/install): the line is lost, and the script goes
# on, where a failed write would end it.
say() {
  printf '%s\n' "$*" >&2 2>/dev/null || true
}

# make_folders ROOT STAGE
make_folders() {
  local home=$1/opt/Dizedared
  mkdir -p "$home"/{etc,logs,var/{certs,jobs,qmadmin/{reports,vmdks,ec2s}}} "$1/QMboot/pxelinux.cfg"
  mkdir -p "$home/share/velka/modules"
  cp -rn "$2/etc/." "$home/etc"
}

# fill_pci_names REPOSITORY
# The names of PCI vendors and devices, from Debian's list, so that a machine's devices show what they are. The list
# ends with the device classes, which the table has no place for.
fill_pci_names() {
  local list=/usr/share/misc/pci.ids
  if [[ ! -r $list ]]; then
    say "$list is missing (package pci.ids), so machines' devices will show without names"
    return 0
  fi
  awk '
    BEGIN { id = "[0-9a-f][0-9a-f][0-9a-f][0-9a-f]  "; print "BEGIN;" }
    /^C / { exit }
    { gsub("\047", "\047\047") }
    $0 ~ "^" id { vendor = substr($0, 1, 4); vname = substr($0, 7) }
    $0 ~ "^\t" id {
      printf "INSERT INTO pciids(vendor, device, vname, dname) VALUES(0x%s, 0x%s, \047%s\047, \047%s\047);\n",
        vendor, substr($0, 2, 4), vname, substr($0, 8)
    }
    END { print "COMMIT;" }' "$list" | sqlite3 -bail "$1"
}

# ending_signals
# The signals that the shell can trap and whose default ends a program, on one line: SIGUSR1 and the real-time ones as
# much as SIGINT, but not the faults of a program's own, which stop it where it stands.
ending_signals() {
  local signal ending=()
  for signal in $(compgen -A signal); do
    case $signal in
      SIGKILL | SIGSTOP | SIGTSTP | SIGTTIN | SIGTTOU | SIGCONT | SIGCHLD | SIGURG | SIGWINCH) ;;
      SIGILL | SIGTRAP | SIGABRT | SIGBUS | SIGFPE | SIGSEGV | SIGSYS | SIGJUNK*) ;;
      SIG*) ending+=("$signal") ;;
    esac
  done
  echo "${ending[*]}"
}

# look_at_repository ROOT
# Whether make_repository can bring up what lies in the repository's place; if not, it says why. A file is a
# repository if it has the table of versions; an empty one, such as opening a missing database leaves, is replaced,
# and anything else is left alone. A file that cannot be read for another reason, a lock held past the wait among
# them, stays too, with what sqlite3 said; where sqlite3 ended without a word, as where it was killed, how it ended.
# While another program holds the repository, it says that it waits.
look_at_repository() {
  local repository=$1/opt/Dizedared/var/Repository.db said status=0
  # How long it waits while another program holds the repository, as a write or a recovery does: as long as
  # repoupgrade, which comes next, waits for a writer (kWorkPatience in src/libqmrepo/sqlite/lock_wait.h), since an
  # upgrade that stopped sooner would stop for what repoupgrade outwaits.
  local -r repository_patience_ms=$((30 * 60 * 1000))
  [[ -s $repository ]] || return 0
  said=$(read_version "$repository" 0) || status=$?
  ((status != 0)) || return 0
  if [[ $said == *"database is locked"* ]]; then
    say "install: waiting for the program that holds $repository to let it go"
    status=0
    said=$(read_version "$repository" "$repository_patience_ms") || status=$?
    ((status != 0)) || return 0
  fi
  case $said in
    *"no such table: versions"* | *"no such column: version"* | *"is not a database"*)
      say "$repository is not a repository, and stays as it is; move it away to have a new one made"
      ;;
    '') say "install: sqlite3, which reads the version of $repository, $(how_it_ended "$status"); it stays as it is" ;;
    *) say "$repository cannot be read, and stays as it is: $said" ;;
  esac
  return 1
}

# read_version REPOSITORY PATIENCE_MS
# Prints what sqlite3 says to the query of the version, and fails where that is an error. The query comes on the
# input, since sqlite3 ends without closing the database when a query on its command line fails, and only a closed
# connection takes away the -wal and -shm files that opening the database made beside it. It may outwait the script,
# and changes nothing, so it runs in a shell of its own, as `$(…)` gives, which first closes every descriptor that it
# was given but its standard streams, such as install's lock of the installation, so that nothing of the script's
# stays open past its end.
read_version() {
  local fd
  for fd in /proc/self/fd/*; do
    fd=${fd##*/}
    ((fd <= 2)) || exec {fd}>&-
  done
  sqlite3 -bail -cmd ".timeout $2" "$1" <<<'SELECT version FROM versions;' 2>&1 >/dev/null
}

# make_repository ROOT
# The repository appears under its name only when it is complete. One that an older release left is brought up to
# this one, since the programs refuse it until then. A new one is made in a folder of its own, which an interrupt
# removes, and which the next run removes where the script was killed. It must run alone (holdbuilds, or a sandbox's
# lock).
make_repository() {
  local home=$1/opt/Dizedared
  local repository=$home/var/Repository.db
  look_at_repository "$1"
  if [[ -s $repository ]]; then
    QMROOT=$1 "$home/sbin/repoupgrade"
    return
  fi
  rm -rf "$home"/var/new.??????
  # In a shell of its own, whose traps remove the half-made repository however it ends, and leave the caller's as they
  # are.
  (
    scratch=''
    trap '[[ -z $scratch ]] || rm -rf "$scratch"' EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
    scratch=$(mktemp -d "$home/var/new.XXXXXX")
    mkdir -p "$scratch/opt/Dizedared/var"
    new=$scratch/opt/Dizedared/var/Repository.db
    (umask 077 && sqlite3 -bail "$new" <"$home/share/schema.sql" >/dev/null)
    fill_pci_names "$new"
    QMROOT=$scratch "$home/sbin/repoupgrade" >/dev/null
    if [[ -e $repository ]]; then mv -f "$new" "$repository"; else mv -n "$new" "$repository"; fi
  )
}

