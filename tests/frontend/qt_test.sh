#!/bin/sh
# Runs a Qt Test program and passes on its status, except that a run in
# which nothing failed but a test function skipped (QSKIP) ends with 77, so
# that ctest reports the program as skipped, not passed; its SKIP lines say why.
output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
if [ "$status" -eq 0 ] && printf '%s\n' "$output" | grep -q '^SKIP   : '; then
  exit 77
fi
exit "$status"
