# Sourced before the tests run under the sanitizers: the script then fails if any process made a report.
# A test alone would not notice one from a daemon, or from a program that it expects to fail.

reports=$(mktemp -d)
chmod 1777 "$reports"

# Private installations set ASAN_OPTIONS, but AddressSanitizer reads these as well. Beside it UBSan cannot write to a
# file, so it aborts, and AddressSanitizer reports where. The options end at a blank, as TMPDIR may hold one, unless
# quoted.
export LSAN_OPTIONS="log_path='$reports/report':log_exe_name=1:handle_abort=1"
export UBSAN_OPTIONS="log_path='$reports/report':log_exe_name=1:abort_on_error=1"

show_reports() {
  rmdir "$reports" 2>/dev/null && return
  tail -v -n +1 "$reports"/*
  rm -r "$reports"
  exit 1
}
trap show_reports EXIT
