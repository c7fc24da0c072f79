# What a private installation adds to what every installation has (installation.sh): a sandbox's, or a test's. Its
# accounts are files for libnss-wrapper, and its daemons' configuration names its own ports.
. "${BASH_SOURCE[0]%/*}/installation.sh"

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

# make_private_installation ROOT STAGE
# The programs are links into the stage. The accounts are files for libnss-wrapper, in which we are qmadmin. The host's
# accounts are there too, but for those of the names that the installation gives itself. quillmor is in no group of
# ours: our group is a real one, and a member that it does not have would be taken as another who may write in our
# folders.
make_private_installation() {
  local folder
  make_folders "$1" "$2"
  for folder in "$2"/*/; do
    [[ $folder == */etc/ ]] || cp -rsf "$folder" "$1/opt/Dizedared"
  done
  mkdir -p "$1/etc"
  {
    printf '%s\n' "qmadmin:x:$(id -u):$(id -g)::$1:/bin/bash" "quillmor:x:61000:61000::/nonexistent:/bin/false"
    without_accounts /etc/passwd qmadmin quillmor
  } >"$1/etc/passwd"
  {
    printf '%s\n' "qmadmin:x:$(id -g):" "quillmor:x:61000:qmadmin"
    without_accounts /etc/group qmadmin quillmor
  } >"$1/etc/group"
}

# forget_account ROOT NAME
# Before a private installation gives itself an account, it forgets the host's of that name, and the name in the
# host's groups. Each file is replaced whole, since running programs may read it.
forget_account() {
  local file
  for file in "$1"/etc/{passwd,group}; do
    without_accounts "$file" "$2" >"$file.new"
    mv -f "$file.new" "$file"
  done
}

# configure ROOT KEY VALUE
configure() {
  local conf=$1/opt/Dizedared/etc/conf rest
  rest=$(grep -v "^$2 " "$conf")
  printf '%s\n%s %s\n' "$rest" "$2" "$3" >"$conf"
}

# configure_private_installation ROOT SERVICE_PORT MESSAGE_PORT INVENTORY_PORT
# The daemons find the installation's own repository without a word.
configure_private_installation() {
  configure "$1" qmrepod.endpoint "127.0.0.1:$2"
  configure "$1" qmmesgd.endpoint "127.0.0.1:$3"
  configure "$1" qmdiscoverd.port "$4"
  # Nothing listens there, so its machines stay out of this host's DHCP server.
  configure "$1" qmdhcp.omapi-port 0
}
