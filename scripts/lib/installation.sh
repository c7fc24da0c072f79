# The steps that real installations, sandboxes and tests share.
# They work below $QMROOT, which is empty for the real one, and none of them overwrites what an administrator owns.

# Every spelling of the root (a trailing slash, a link, a relative path) names the same installation, so the scripts
# and the programs that they start work on its one true path, which the programs resolve alike.
. "${BASH_SOURCE[0]%/*}/paths.sh"
if [[ -n ${QMROOT-} ]]; then QMROOT=$(resolve_path QMROOT "$QMROOT") || exit 1; fi
home=${QMROOT-}/opt/Dizedared

# say WORDS...
# Writes the words to standard error, as one line. A standard error that is full, or that nobody reads any more, changes
# nothing of what the script does, as for its standard output (scripts/install): the line is lost, and the script goes
# on, where a failed write would end it.
say() {
  printf '%s\n' "$*" >&2 2>/dev/null || true
}

# make_folders STAGE
make_folders() {
  mkdir -p "$home"/{etc,logs,var/{certs,jobs,qmadmin/{reports,vmdks,ec2s}}} "${QMROOT-}/QMboot/pxelinux.cfg"
  mkdir -p "$home/share/velka/modules"
  cp -rn "$1/etc/." "$home/etc"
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

# How long the look at a repository waits while another program holds it, as a write or a recovery does: as long as
# repoupgrade, which comes next, waits for a writer (kWorkPatience in src/libqmrepo/sqlite/lock_wait.h), since an
# upgrade that stopped sooner would stop for what repoupgrade outwaits.
repository_patience_ms=$((30 * 60 * 1000))

# look_at_repository
# Whether make_repository can bring up what lies in the repository's place; if not, it says why. A file is a
# repository if it has the table of versions; an empty one, such as opening a missing database leaves, is replaced,
# and anything else is left alone. A file that cannot be read for another reason, a lock held past the wait among
# them, stays too, with what sqlite3 said; where sqlite3 ended without a word, as where it was killed, how it ended.
# While another program holds the repository, it says that it waits.
look_at_repository() {
  local repository=$home/var/Repository.db said status=0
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
# and changes nothing, so it runs in a shell of its own, as `$(…)` gives, which lets go of the script's hold
# (hold_builds) first: of its end of holdbuilds' output, of the lock of the installation, and of the pipe on which
# holdbuilds' end is told, so that nothing of the script's stays open past its end.
read_version() {
  [[ ! -v hold ]] || exec {hold}<&- {installation}<&- {ended}<&-
  sqlite3 -bail -cmd ".timeout $2" "$1" <<<'SELECT version FROM versions;' 2>&1 >/dev/null
}

# make_repository [STOP...]
# The repository appears under its name only when it is complete. One that an older release left is brought up to
# this one, since the programs refuse it until then. A new one is made in a folder of its own, which an interrupt
# removes, and which the next run removes where the script was killed. It must run alone (hold_builds, or a sandbox's
# lock). The command STOP, where it is given, runs before each change to the installation, and where it succeeds,
# nothing is changed and this fails.
make_repository() {
  local repository=$home/var/Repository.db
  look_at_repository
  if [[ -s $repository ]]; then
    if (($#)) && "$@"; then return 1; fi
    "$home/sbin/repoupgrade"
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
    if (($#)) && "$@"; then exit 1; fi
    if [[ -e $repository ]]; then mv -f "$new" "$repository"; else mv -n "$new" "$repository"; fi
  )
}

# hold_builds HOLDBUILDS
# Holds the installation until the script ends, and so does whatever the script starts, which inherits its hold,
# however the script ends. First var/install.lock, which every build shares while it runs (src/platform/build-job),
# behind a gate that the install takes first, so that it waits for the builds that run while every build that starts
# meanwhile waits for it, and a second install for the first; then every job's folder, by the lock that a build-job
# holds while it runs (src/common/build_lock.h), for a build-job of an older release, which shares no lock. So no build
# runs across what the script changes. The program HOLDBUILDS holds them, so that nothing that the script starts
# inherits its descriptors, one for each folder, and names what it waits for. It holds for as long as anybody reads
# its output, $hold: the script and all that it starts, the renames and the repository's upgrade among them, have that
# end open, and what may outwait the script and changes nothing closes it (read_version). The lock of the installation
# it takes on the script's descriptor $installation, which lasts as long as $hold does, also past holdbuilds' end.
# Where it cannot hold all, it says why and the script stops; so does the script's next keep_hold where the hold ends
# before the script.
# Not covered: what runs outside a build, such as the daemons, which an upgrade stops first. A job daemon that runs
# meanwhile takes a held folder for a build that runs, and looks again later.
hold_builds() {
  local said status
  mkdir -p "$home/var"
  # Made where it is missing for the installation's user, whoever runs install: it says why where it cannot be opened.
  "$1" --make || exit 1
  exec {installation}<"$home/var/install.lock"
  # How holdbuilds ends comes on a pipe of its own, $ended, from the shell that starts it (holding). The shell makes a
  # pipe only for a process substitution: this one's is opened again to be read and written, and so outlasts it.
  exec {ended}<> <(:)
  # A process substitution, not a job: the shell says of a job that a signal ends, in a line of its own, wherever the
  # script is then, and the script says how it ended (how_it_ended).
  exec {hold}< <(holding "$1")
  holdbuilds=$!
  read -r -u "$hold" said || true
  [[ $said != held ]] || return 0
  status=$(holdbuilds_ended)
  # It has said why.
  [[ $status != 1 ]] || exit 1
  say "install: holdbuilds $(how_it_ended "$status") before it held $home; nothing has been changed"
  exit 1
}

# holding HOLDBUILDS
# Runs as the process substitution whose output the script reads as $hold: starts HOLDBUILDS there, and lets go of
# that output, so that its end is holdbuilds' end alone, however this shell fares; then tells on $ended how holdbuilds
# ended, as telling does, since the script's shell may have forgotten it by then, or wait for it without end. Like
# holdbuilds, it ignores an interrupt, which install takes once its switch has ended.
holding() {
  local errors status=0
  trap '' HUP INT TERM
  exec {errors}>&2 2>/dev/null
  "$1" "$installation" 2>&"$errors" {errors}>&- {ended}>&- &
  exec >&- {errors}>&- {installation}<&-
  wait "$!" || status=$?
  echo "ended $status" >&"$ended"
}

# holdbuilds_ended
# How holdbuilds ended, once its output has ended, as told says it: the shell that started it tells at once, and where
# it does not within a moment, as where it was stopped or killed too, nothing is known.
holdbuilds_ended() {
  local line=''
  read -r -t 5 -u "$ended" line || true
  told "$line"
}

# telling COMMAND...
# Runs COMMAND in a shell of its own, and then prints how it ended: "ended STATUS" and a newline (told). So a process
# substitution tells the script how its command ended, never the shell, which keeps the status of the last one only,
# and which may wait without end for one whose id has come round again while the script has another child, as
# holdbuilds is (hold_builds). What the shell would say of a command that a signal ended is left to the script.
telling() {
  local errors status=0
  exec {errors}>&2 2>/dev/null
  ("$@") 2>&"$errors" {errors}>&- || status=$?
  echo "ended $status"
}

# told LINE
# The status that telling printed as LINE, or nothing where LINE is none of its (its shell ended first).
told() {
  [[ $1 =~ ^ended\ ([0-9]+)$'\n'?$ ]] && echo "${BASH_REMATCH[1]}"
  return 0
}

# how_it_ended STATUS
# As a status that the shell gives: "was killed by SIGKILL", or "ended with status 3"; "has ended" where none is known.
how_it_ended() {
  if [[ -z $1 ]]; then
    echo "has ended"
  elif (($1 > 128)) && kill -l "$1" >/dev/null 2>&1; then
    echo "was killed by SIG$(kill -l "$1")"
  else
    echo "ended with status $1"
  fi
}

# hold_has_ended
# Whether holdbuilds, or a process that it started to hold some folders, has ended, and a build may start across what
# the script would change next. What the script starts can ask too. Once it holds, holdbuilds writes nothing more:
# what can be read is its end, and it has ended by then.
hold_has_ended() {
  read -r -t 0 -u "$hold"
}

# keep_hold CHANGED
# Stops the script, saying why, if the builds are held no longer (hold_has_ended). CHANGED says what the script has
# changed by then. It tells only what has happened by now, and so is called before each step that changes something,
# and once the last has ended.
keep_hold() {
  hold_has_ended || return 0
  hold_ended "$1"
}

# hold_ended CHANGED
# Says that the builds are held no longer, and how holdbuilds ended, and ends the script.
hold_ended() {
  say "install: the builds of $home are held no longer, since holdbuilds $(how_it_ended "$(holdbuilds_ended)"); $1"
  exit 1
}

# let_builds_go CHANGED
# Ends what hold_builds holds, at once, unless it has ended first: then it stops the script as keep_hold does. A
# holdbuilds that is stopped holds the builds until it goes on.
let_builds_go() {
  [[ -v holdbuilds ]] || return 0
  keep_hold "$1"
  exec {hold}<&- {installation}<&-
}

# put_in_place FROM
# Renews every folder of the tree FROM but etc/ in the installation, where a folder that is a link to one stays so.
# The programs and their libraries are copied whole into a folder of their release's own, releases/ID, where each
# program finds its libraries beside it ($ORIGIN/../lib), and bin/, sbin/, lib/ and libexec/ hold links into it, relative
# to the installation, which may thus be moved. Every other file is copied beside its place. Only once all is copied
# are the copies and the new links renamed over their places (switch_to). A program that runs keeps the file that it
# was started from, and the release in use before stays until the next install, for one that started as its link was
# replaced; the older ones go once the switch has ended. An interrupt, or a copy that fails, removes the copies, and
# releases/ too where the install made it, so that the installation is as it was; what an install that was killed
# left, the next removes. It must run alone (hold_builds).
put_in_place() {
  local folder folders others=() copy release=$home/releases/$(date -u +%Y%m%dT%H%M%S).$$ made kept
  read_listed folders find "$1" -mindepth 1 -type d -printf '%P\0'
  for folder in "${folders[@]}"; do
    case ${folder%%/*} in
      etc | lib | bin | sbin | libexec) ;;
      *) others+=("$folder") ;;
    esac
  done
  kept=$(releases_in_use)
  made=$release
  [[ -e $home/releases || -L $home/releases ]] || made=$home/releases
  copies=("$made")
  trap 'rm -rf "${copies[@]}"' EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
  mkdir -p "$release"
  for folder in lib bin sbin libexec; do
    [[ -d $1/$folder ]] && cp -RP --preserve=mode "$1/$folder" "$release"
  done
  # The programs go before the libraries: in the layout before release folders, which an installation may still have,
  # bin/ holds the programs themselves, which find their libraries in lib/.
  for folder in "${others[@]}" bin sbin libexec lib; do
    [[ -d $1/$folder ]] || continue
    copy=$home/$folder/.install-$$
    mkdir -p "$home/$folder"
    rm -rf "$home/$folder"/.install-[0-9]*
    copies+=("$copy")
    mkdir "$copy"
    if [[ -d $release/$folder ]]; then
      link_into "$release/$folder" "$copy"
    else
      find "$1/$folder" -mindepth 1 -maxdepth 1 ! -type d -exec cp -P --preserve=mode -t "$copy" {} +
    fi
  done
  # A hold that ended while the copies were made would let a build start across the switch; the copies then go.
  keep_hold "only folders and accounts have been added; run install again"
  # From the first rename on, the new release is in use.
  copies=("${copies[@]:1}")
  switch_to "$release" "$kept" "${copies[@]}"
}

# read_listed ARRAY COMMAND...
# Reads into ARRAY what COMMAND prints, each ended by a NUL, and stops the script, saying so, where COMMAND fails, as
# where it is killed: a list that was cut short would pass for the whole, and the install would end 0 with a folder
# left out. It lists what put_in_place copies, before anything is renamed.
read_listed() {
  local -n listed=$1
  local status=''
  mapfile -d '' -t listed < <(telling "${@:2}")
  # Nothing at all where the shell that runs COMMAND ended before it.
  if ((${#listed[@]} > 0)); then
    status=$(told "${listed[-1]}")
    unset 'listed[-1]'
  fi
  [[ $status != 0 ]] || return 0
  say "install: $2, which lists what is to be copied, $(how_it_ended "$status"); only folders and accounts have" \
    "been added; run install again"
  exit 1
}

# link_into FOLDER COPY
# Makes in COPY a link to each file of FOLDER, as seen from the folder above COPY, where the links will be.
link_into() {
  local to names name links=()
  to=$(realpath --relative-to="${2%/*}" -- "$1")
  read_listed names find "$1" -mindepth 1 -maxdepth 1 ! -type d -printf '%f\0'
  for name in "${names[@]}"; do links+=("$to/$name"); done
  ((${#links[@]} == 0)) || ln -s -t "$2" -- "${links[@]}"
}

# switch_to RELEASE KEPT COPY...
# Renames the files of each COPY over their places, in that order, removes what an older release left that RELEASE
# lacks, and then the releases but RELEASE and those named in KEPT (rename_copies). An interrupt waits until all is
# renamed and then ends the script, so that the installation is all of the one release or all of the other. The
# renames run in a process that ignores the signals and holds the builds as all that the script starts does
# (hold_builds), and the script waits for it to end whatever reaches it. From then on, until the script ends, an
# interrupt says that the repository is yet to be brought up.
switch_to() {
  local interrupted='' signals=0 seen renamer line said='' status
  trap 'interrupted=129 signals=$((signals + 1))' HUP
  trap 'interrupted=130 signals=$((signals + 1))' INT
  trap 'interrupted=143 signals=$((signals + 1))' TERM
  # Not a job, which the shell would say was killed in a line of its own (hold_builds).
  exec {renamer}< <(
    trap '' HUP INT TERM
    telling rename_copies "$@"
  )
  # A signal that a trap takes ends the read, but not the renames, which are then read from again, to the end of what
  # they print.
  while :; do
    seen=$signals
    while IFS= read -r -u "$renamer" line; do said=$line; done
    ((signals != seen)) || break
  done
  exec {renamer}<&-
  status=$(told "$said")
  # What the hold's end left is told by how far the renames had gone; what they have not renamed is removed (EXIT).
  case $status in
    "$switch_stopped_before_programs")
      hold_ended "the switch stopped before the programs, which are as they were, with only some other files new; run install again" ;;
    "$switch_stopped_among_programs")
      hold_ended "the switch stopped among the programs, so the installation has programs of both releases; run install again" ;;
    "$switch_failed_before_programs")
      say "install: a rename of the switch failed before the programs, which are as they were, with only some other" \
        "files new; run install again"
      exit 1 ;;
    "$switch_failed_among_programs")
      say "install: a rename of the switch failed among the programs, so the installation has programs of both" \
        "releases; run install again"
      exit 1 ;;
  esac
  # A renamer that was killed may leave an mv that still renames from a copy, which the next install removes instead.
  if [[ -z $status ]] || ((status > 128)); then
    trap - EXIT
    say "install: the process that renames the copies into place $(how_it_ended "$status"), so the installation may" \
      "have files of both releases; run install again"
    exit "${status:-1}"
  fi
  # What a failed rename left is removed (EXIT).
  ((status == 0)) || exit "$status"
  trap - EXIT
  trap 'interrupted_once_new 129' HUP
  trap 'interrupted_once_new 130' INT
  trap 'interrupted_once_new 143' TERM
  [[ -z $interrupted ]] || interrupted_once_new "$interrupted"
}

# bring_up_repository CHANGED
# make_repository, once the programs are new, where an interrupt ends the script saying what it leaves. The shell takes
# a signal only once the command in the foreground has ended, and one that reaches the script alone, as a SIGTERM to
# its process does, lets repoupgrade finish: so an interrupt is noted, and told once make_repository has ended, by
# what it has done. Where that fails, the repository is not brought up, and the script says so. What it starts holds
# the builds as the renames do (hold_builds), since repoupgrade runs on where the script alone is killed; a hold that
# ends before it starts stops it. CHANGED is as for keep_hold, before the repository is brought up.
bring_up_repository() {
  keep_hold "$1"
  interrupted=''
  unchanged_repository=$1
  trap 'interrupted=129' HUP
  trap 'interrupted=130' INT
  trap 'interrupted=143' TERM
  trap 'not_brought_up' EXIT
  make_repository hold_has_ended
  trap - EXIT
  keep_hold "the programs are new, and the repository is brought up to them"
  [[ -n $interrupted ]] || return 0
  say "install: interrupted once the repository was brought up to the new programs; the installation is complete"
  exit "$interrupted"
}

# not_brought_up
# Where the repository has not been brought up, says why, as far as make_repository has not said it.
not_brought_up() {
  [[ -z $interrupted ]] || interrupted_once_new "$interrupted"
  keep_hold "$unchanged_repository"
  say "install: the repository could not be brought up; $unchanged_repository"
}

# interrupted_once_new STATUS
interrupted_once_new() {
  say "install: interrupted once the programs were new; the repository is not brought up to them yet, so run install again"
  exit "$1"
}

# How the renames end where the hold ends before they have, or where one fails, as an mv that is killed: no program is
# new yet, or some are.
switch_stopped_before_programs=100
switch_stopped_among_programs=101
switch_failed_before_programs=102
switch_failed_among_programs=103

# switch_stopped BEFORE_PROGRAMS
# Ends the renames with the status BEFORE_PROGRAMS where no program is renamed yet, and with the next one where some
# are.
switch_stopped() {
  exit "$(($1 + (${#programs} > 0)))"
}

# rename_copies RELEASE KEPT COPY...
# From the moment the hold ends (hold_has_ended), nothing more is renamed, and the status tells how far it got; so too
# where a rename fails. A rename counts once it is done: a folder of programs whose copy still holds all that it held
# has none new.
rename_copies() {
  local copy folder file programs='' copied said
  trap 'switch_stopped "$switch_failed_before_programs"' ERR
  for copy in "${@:3}"; do
    folder=${copy%/*}
    if hold_has_ended; then switch_stopped "$switch_stopped_before_programs"; fi
    copied=$(entries_of "$copy")
    if ! said=$(find "$copy" -mindepth 1 -exec mv -f -t "$folder" {} + 2>&1); then
      [[ ! -d $1/${folder#"$home/"} || $(entries_of "$copy") == "$copied" ]] || programs=1
      say_as_install "$said"
      switch_stopped "$switch_failed_before_programs"
    fi
    [[ ! -d $1/${folder#"$home/"} ]] || programs=1
    rmdir "$copy"
    [[ -d $1/${folder#"$home/"} ]] || continue
    # What an older release put there that this one lacks goes: else a program of the layout before release folders
    # would start with this release's libraries.
    while IFS= read -r -d '' file; do
      if [[ ! -e $1/${file#"$home/"} && ! -L $1/${file#"$home/"} ]]; then rm -f -- "$file"; fi
    done < <(files_of_releases "$folder")
    # And so do the links of the layout before release folders to what went, such as a library's name without its
    # version, or a program's other name: a link whose text names no folder is the release's.
    find "$folder/" -mindepth 1 -maxdepth 1 -xtype l ! -lname '*/*' -delete
  done
  trap - ERR
  forget_releases "$2${1##*/} "
}

# entries_of FOLDER
# How many entries the folder holds.
entries_of() {
  find "$1" -mindepth 1 -maxdepth 1 -printf . | wc -c
}

# say_as_install LINES
# What a program that install started said, in install's words. find's word that a signal ended its mv is left out:
# the status of the renames says that.
say_as_install() {
  local line
  while IFS= read -r line; do
    case $line in
      '' | *"terminated by signal"*) ;;
      *) say "install: ${line#*: }" ;;
    esac
  done <<<"$1"
}

# files_of_releases FOLDER
# Prints, each ended by a NUL, what a release put in the folder: its links into releases/ and, as the layout before
# release folders has them, its real files. A link that leads elsewhere is the administrator's.
files_of_releases() {
  local link release
  find "$1/" -mindepth 1 -maxdepth 1 -type f -print0
  while IFS= read -r -d '' link && IFS= read -r -d '' release; do
    printf '%s\0' "$link"
  done < <(links_into_releases "$1")
}

# releases_in_use
# Prints the names of the releases that a program or library of the installation is a link into, each between blanks.
releases_in_use() {
  local link release kept=" "
  while IFS= read -r -d '' link && IFS= read -r -d '' release; do
    kept+="$release "
  done < <(links_into_releases "$home"/{lib,bin,sbin,libexec})
  echo "$kept"
}

# forget_releases KEPT
# Removes the folders in releases/ but those named in KEPT, each between blanks.
forget_releases() {
  local release
  for release in "$home"/releases/*; do
    if [[ -e $release && $1 != *" ${release##*/} "* ]]; then rm -rf -- "$release"; fi
  done
}

# links_into_releases FOLDER...
# Prints each link in the folders that leads into a folder of releases/, and the name of that release, each ended by
# a NUL. Where a link leads is told by the folder that its text names, however the text or the installation's path is
# spelled; the file there may be a link again, as a stage's may.
links_into_releases() {
  local folder link text links=() folders=() releases
  releases=$(realpath -m -- "$home/releases")
  while IFS= read -r -d '' folder && IFS= read -r -d '' link && IFS= read -r -d '' text; do
    [[ $text == /* ]] || text=$folder/$text
    links+=("$folder/$link")
    folders+=("${text%/*}")
  done < <(find "${@/%//}" -mindepth 1 -maxdepth 1 -type l -printf '%h\0%f\0%l\0' 2>/dev/null)
  ((${#links[@]} > 0)) || return 0
  local index=0
  while IFS= read -r -d '' folder; do
    link=${links[index++]}
    folder=${folder#"$releases/"}
    [[ $folder == */* && $folder != /* ]] && printf '%s\0%s\0' "$link" "${folder%%/*}"
  done < <(realpath -zm -- "${folders[@]}")
  return 0
}

# without_accounts FILE NAME...
# Prints the passwd or group file without the accounts and groups of these names, and without the names among the
# members of the other groups. A group's line is the one with four fields.
without_accounts() {
  awk -F: -v OFS=: -v names="${*:2}" '
    BEGIN { split(names, list, " "); for (i in list) given[list[i]] = 1 }
    $1 in given { next }
    NF == 4 {
      count = split($4, members, ","); $4 = ""
      for (i = 1; i <= count; ++i) if (!(members[i] in given)) $4 = $4 ($4 == "" ? "" : ",") members[i]
    }
    { print }' "$1"
}

# make_private_installation STAGE
# The programs are links into the stage. The accounts are files for libnss-wrapper, in which we are qmadmin. The host's
# accounts are there too, but for those of the names that the installation gives itself.
make_private_installation() {
  local folder
  make_folders "$1"
  for folder in "$1"/*/; do
    [[ $folder == */etc/ ]] || cp -rsf "$folder" "$home"
  done
  mkdir -p "$QMROOT/etc"
  printf '%s\n' "qmadmin:x:$(id -u):$(id -g)::$QMROOT:/bin/bash" "quillmor:x:61000:61000::/nonexistent:/bin/false" |
    cat - <(without_accounts /etc/passwd qmadmin quillmor) >"$QMROOT/etc/passwd"
  printf '%s\n' "qmadmin:x:$(id -g):quillmor" "quillmor:x:61000:qmadmin" |
    cat - <(without_accounts /etc/group qmadmin quillmor) >"$QMROOT/etc/group"
}

# forget_account NAME
# Before a private installation gives itself an account, it forgets the host's of that name, and the name in the
# host's groups. Each file is replaced whole, since running programs may read it.
forget_account() {
  local file
  for file in "$QMROOT"/etc/{passwd,group}; do
    without_accounts "$file" "$1" >"$file.new"
    mv -f "$file.new" "$file"
  done
}

# configure KEY VALUE
configure() {
  local rest
  rest=$(grep -v "^$1 " "$home/etc/conf")
  printf '%s\n%s %s\n' "$rest" "$1" "$2" >"$home/etc/conf"
}

# configure_private_installation SERVICE_PORT MESSAGE_PORT INVENTORY_PORT
# The daemons find the installation's own repository without a word.
configure_private_installation() {
  configure qmrepod.endpoint "127.0.0.1:$1"
  configure qmmesgd.endpoint "127.0.0.1:$2"
  configure qmdiscoverd.port "$3"
  # Nothing listens there, so its machines stay out of this host's DHCP server.
  configure qmdhcp.omapi-port 0
}
