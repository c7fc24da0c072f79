# in_image ROOT COMMAND...
# Runs a command of an image under chroot, with nothing of our environment. Other users than root get the right to do so
# from a user namespace.
in_image() {
  local enter=("$(PATH=$PATH:/usr/sbin command -v chroot)")
  ((EUID == 0)) || enter=(unshare -r "${enter[@]}")
  env -i PATH=/usr/bin:/bin "${enter[@]}" "$@"
}
