#!/bin/sh
# Starts the program on a copy of a sample store with the switch "-E", as a
# user would from a terminal, and checks that it ends by itself, without a
# dialog to wait for, after writing on standard output what it recovered
# into which file, leaving beside the source a PST that the strict checker
# and an independent reader accept.
# Usage: recovers_and_ends.sh PROGRAM PSTCHECK STORE WORK_DIR
# Exits 77 (skipped) when the sample store or pffexport is missing outside CI.
program=$1 pstcheck=$2 store=$3 work=$4

skip() {
  echo "$1"
  [ -n "$PELORIN_CI" ] && exit 1
  exit 77
}
if [ ! -f "$store" ]; then
  corpus=$(realpath -m "$(dirname "$store")")
  [ -d "$corpus" ] || skip "the sample stores folder $corpus is missing (set PELORIN_CORPUS)"
  skip "sample store $(basename "$store") is not in $corpus"
fi
command -v pffexport >/dev/null 2>&1 || skip "pffexport is not installed"

rm -rf "$work" && mkdir -p "$work" || exit 1
cp "$store" "$work/box.ost" && chmod u+w "$work/box.ost" || exit 1
message=$(timeout 120 "$program" "$work/box.ost" -E 2>/dev/null)
status=$?
echo "program: exit $status, message: $message"
[ $status -eq 0 ] || exit 1
output="$work/box_recovered.pst"
count=$(printf '%s\n' "$message" | sed -n "s/^\([0-9]*\) messages and [0-9]* folders from file '.*box.ost' were recovered into '$(printf '%s' "$output" | sed 's/[.[\*^$/]/\\&/g')'\..*/\1/p")
[ -n "$count" ] && [ "$count" -gt 0 ] || { echo "no recovered messages reported"; exit 1; }
"$pstcheck" --quiet "$output" || { echo "pstcheck finds problems in $output"; exit 1; }
pffexport -q -m items -t "$work/exported" "$output" >/dev/null 2>&1 || { echo "pffexport cannot read $output"; exit 1; }
items=$(find "$work/exported.export" -type d -regex '.*/\(Message\|Contact\|Appointment\|Task\|Note\)[0-9]*' | wc -l)
echo "pffexport exports $items items"
[ "$items" -gt 0 ]
