# Sourced with a script's arguments: sets $preset to the CMake preset that they ask for.
case "$*" in
  "") preset=release ;;
  --sanitize) preset=sanitize ;;
  *)
    echo "usage: $0 [--sanitize]" >&2
    exit 2
    ;;
esac
