# list_skips CTEST_OUTPUT BUILD_FOLDER...
# Lists the tests that each run of ctest skipped, each with what it said of why, which ctest keeps in the folder's
# log of its last run. A test is skipped only where the machine lacks what it needs; one that only wants a right that
# CI has fails instead, so no skip here stands for a check that should have run.
list_skips() {
  # A test says why it skips as it ends, after whatever it did until it found that out.
  local kReasonLines=6
  local output folder name any=false
  while (($# >= 2)); do
    output=$1 folder=$2
    shift 2
    [[ -s $output ]] || continue
    while read -r name; do
      $any || echo "Skipped, since this machine lacks what they need:"
      any=true
      echo "  $name ($folder)"
      awk -v name="$name" '
        $2 == "Testing:" && $3 == name { found = 1; next }
        found && /^Output:/ { getline; inside = 1; next }
        inside && /^<end of output>/ { exit }
        inside && NF && !/^\+/ && !/^\[/ && !/^(Running main|Note: Google Test filter)/ { print "    " $0 }
      ' "$folder/Testing/Temporary/LastTest.log" | tail -n "$kReasonLines"
    done < <(sed -n '/^The following tests did not run:/,/^$/ s/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$output")
  done
  $any || echo "No test was skipped."
}
