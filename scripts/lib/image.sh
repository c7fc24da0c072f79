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

# can_mount_in_images
# Whether in_image_with_proc works here. Its /proc is mounted in a mount namespace of its own, whose mounts are made
# private first (can_keep_mounts_apart).
can_mount_in_images() {
  can_enter_images || return
  can_keep_mounts_apart "Running a program of an image with a /proc of its own"
}

# can_keep_mounts_apart WHAT
# Whether a mount namespace can be made here whose mounts are private, so that nothing mounted in it is mounted on the
# machine: only a mount's root can be made private, so / must be one, which a chroot's folder seldom is, and anyone but
# root needs a user namespace too. Otherwise it says that WHAT needs one, why there is none, and what to do.
can_keep_mounts_apart() {
  local way=(--mount) refusal
  ((EUID == 0)) || way+=(--map-root-user)
  refusal=$(unshare "${way[@]}" --propagation private true 2>&1) && return
  echo "$1 needs a private mount namespace, which cannot be made here: $refusal" >&2
  explain_unmountable_root
  return 1
}

# explain_unmountable_root
# What root in a chroot can do where the mounts of a namespace cannot be made private.
explain_unmountable_root() {
  ((EUID != 0)) || mountpoint -q / || echo "  / is no mount point: bind-mount the chroot's folder onto itself" >&2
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
  can_mount_in_images || return
  mkdir -p "$1/proc"
  local enter=(unshare --pid --fork --mount-proc="$1/proc")
  ((EUID == 0)) || enter+=(-r)
  env -i PATH=/usr/bin:/bin "${enter[@]}" "$(PATH=$PATH:/usr/sbin command -v chroot)" "$@"
}
