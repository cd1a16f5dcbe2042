# Shared by the check scripts (sourced, not run): a work folder that goes when the script ends,
# and failures counted rather than ending the script at the first.

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
# Ends the script: status 1 with the count when anything failed, else `message`.
finish() {
  if ((failures)); then
    echo "$failures checks failed"
    exit 1
  fi
  echo "$1"
}
