# The mounts that the tests of faults make, in a mount namespace of their own (with_own_mounts).

# leave_free DIR KIB
# Shrinks or grows the tmpfs at DIR so that it has this much room, and checks that it has. Only the size is given:
# mount would pass the options that the tmpfs shows as well, and in a user namespace the owner that it shows is a user
# whom the namespace does not know ("tmpfs: Invalid uid").
leave_free() {
  local used free
  used=$(df -k --output=used "$1" | tail -n 1)
  mount --options-mode ignore -o remount,size=$((used + $2))k "$1" || return
  free=$(df -k --output=avail "$1" | tail -n 1)
  # The size is a whole number of pages.
  ((free >= $2 && free < $2 + 4)) || {
    echo "leave_free: $1 has $free KiB free, not $2" >&2
    return 1
  }
}

# try_mounts DIR
# Makes at DIR every kind of mount that the tests make, and fails with the first that does not do what they rely on.
try_mounts() {
  mount -t tmpfs probe "$1" || return
  # Some room is taken, since a size of 0 would be no limit at all.
  mkdir "$1/tree" && echo taken >"$1/tree/taken"
  leave_free "$1" 64 && leave_free "$1" 0 && leave_free "$1" 20000 || return
  mount --bind "$1/tree" "$1/tree" && mount -o remount,bind,ro "$1/tree" || return
  if touch "$1/tree/file" 2>/dev/null; then
    echo "a read-only bind mount can be written" >&2
    return 1
  fi
}
