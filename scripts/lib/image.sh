# in_image ROOT COMMAND...
# Runs a command of an image under chroot, with nothing of our environment. Other users than root get the right to do so
# from a user namespace.
in_image() {
  local enter=("$(PATH=$PATH:/usr/sbin command -v chroot)")
  ((EUID == 0)) || enter=(unshare -r "${enter[@]}")
  env -i PATH=/usr/bin:/bin "${enter[@]}" "$@"
}

# in_image_with_proc ROOT COMMAND...
# The same, with a /proc of its own in the image, as a booted system has it: there the loader finds where the program
# lies when it expands $ORIGIN.
in_image_with_proc() {
  mkdir -p "$1/proc"
  local enter=(unshare --pid --fork --mount-proc="$1/proc")
  ((EUID == 0)) || enter+=(-r)
  env -i PATH=/usr/bin:/bin "${enter[@]}" "$(PATH=$PATH:/usr/sbin command -v chroot)" "$@"
}
