# collect_sanitizer_reports
# Called before the tests run under the sanitizers: the script then fails as it ends if any process made a report. A
# test alone would not notice one from a daemon, or from a program that it expects to fail.
collect_sanitizer_reports() {
  local reports
  reports=$(mktemp -d)
  chmod 1777 "$reports"
  # Private installations set ASAN_OPTIONS, but AddressSanitizer reads these as well. Beside it UBSan cannot write to a
  # file, so it aborts, and AddressSanitizer reports where. The options end at a blank, as TMPDIR may hold one, unless
  # quoted.
  export LSAN_OPTIONS="log_path='$reports/report':log_exe_name=1:handle_abort=1"
  export UBSAN_OPTIONS="log_path='$reports/report':log_exe_name=1:abort_on_error=1"
  # shellcheck disable=SC2064
  trap "show_reports $(printf %q "$reports")" EXIT
}

# show_reports FOLDER
# Shows the reports in the folder and fails, where there are any; removes it.
show_reports() {
  rmdir "$1" 2>/dev/null && return
  tail -v -n +1 "$1"/*
  rm -r "$1"
  exit 1
}
