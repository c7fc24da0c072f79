# can_enter_images
# Whether the two functions below work here. Other users than root get the right to chroot from a user namespace, which
# a chroot and some containers refuse; then it says so.
can_enter_images() {
  local refusal
  ((EUID == 0)) || refusal=$(unshare -r true 2>&1) || {
    echo "Running a program of an image needs root or a user namespace, which is refused here: $refusal" >&2
    return 1
  }
}

# in_image ROOT COMMAND...
# Runs a command of an image under chroot, with nothing of our environment.
in_image() {
  can_enter_images || return
  local enter=("$(PATH=$PATH:/usr/sbin command -v chroot)")
  ((EUID == 0)) || enter=(unshare -r "${enter[@]}")
  env -i PATH=/usr/bin:/bin "${enter[@]}" "$@"
}

# in_image_with_proc ROOT COMMAND...
# The same, with a /proc of its own in the image, as a booted system has it: there the loader finds where the program
# lies when it expands $ORIGIN.
in_image_with_proc() {
  can_enter_images || return
  mkdir -p "$1/proc"
  local enter=(unshare --pid --fork --mount-proc="$1/proc")
  ((EUID == 0)) || enter+=(-r)
  env -i PATH=/usr/bin:/bin "${enter[@]}" "$(PATH=$PATH:/usr/sbin command -v chroot)" "$@"
}
