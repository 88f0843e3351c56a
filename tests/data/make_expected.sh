#!/usr/bin/env bash
# Writes tests/data/expected/<store>.txt for every sample store in the corpus:
# the folders, messages (every item: mail, contacts, appointments, ... and
# messages embedded in attachments) and attachment files that the independent
# reader pffexport (pff-tools) exports with `-f all -m items`. One line per
# thing found, "folder<TAB>display name", "message<TAB>subject" or
# "attachment<TAB>file name", sorted. The reader tests compare their findings
# against these lists, so they need no pffexport at run time.
#
# Stores pffexport cannot open fall back to readpst (pst-utils): its folder
# directories and the Subject headers of the messages it writes. When neither
# reader lists anything, the checked-in list is kept: odd-bulk.pst holds the
# one message the corpus README says readpst listed (the pst-utils build here
# no longer opens it).
#
# Usage: tests/data/make_expected.sh [CORPUS_DIR]
#   CORPUS_DIR defaults to $PELORIN_CORPUS (relative: from the repository's
#   top), else ../shared/corpus beside the checkout.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
corpus="${1:-${PELORIN_CORPUS:-../shared/corpus}}"
case $corpus in /*) ;; *) [ -n "${1:-}" ] || corpus="$here/../../$corpus" ;; esac
out="$here/expected"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# An item directory holds files; a folder directory only directories.
is_item() { [ -n "$(find "$1" -maxdepth 1 -type f -print -quit)" ]; }

subject_of() {
  local dir="$1" file line
  for file in "$dir/OutlookHeaders.txt" "$dir"/*.txt; do
    case "$(basename "$file")" in
      Message.txt | InternetHeaders.txt | Recipients.txt | ConversationIndex.txt) continue ;;
    esac
    [ -f "$file" ] || continue
    line="$(grep -m1 -a '^Subject:' "$file" || true)"
    if [ -n "$line" ]; then
      printf '%s' "$line" | sed -e 's/^Subject:[[:space:]]*//' -e 's/\r$//'
      return
    fi
  done
}

walk_item() {
  local dir="$1" sub entry
  printf 'message\t%s\n' "$(subject_of "$dir")"
  [ -d "$dir/Attachments" ] || return 0
  for entry in "$dir/Attachments"/*; do
    [ -e "$entry" ] || continue
    if [ -f "$entry" ]; then
      # pffexport writes attachment N as "N_<file name>".
      printf 'attachment\t%s\n' "$(basename "$entry" | sed 's/^[0-9]*_//')"
    else
      for sub in "$entry"/*/; do
        [ -d "$sub" ] && walk_item "${sub%/}"
      done
    fi
  done
}

walk_folder() {
  local dir="$1" sub
  for sub in "$dir"/*/; do
    [ -d "$sub" ] || continue
    sub="${sub%/}"
    if is_item "$sub"; then
      walk_item "$sub"
    else
      printf 'folder\t%s\n' "$(basename "$sub")"
      walk_folder "$sub"
    fi
  done
}

from_readpst() {
  local store="$1" dir="$work/readpst" file
  rm -rf "$dir" && mkdir -p "$dir"
  readpst -S -D -o "$dir" "$store" >/dev/null 2>&1 || true
  find "$dir" -mindepth 1 -type d -printf 'folder\t%f\n'
  find "$dir" -type f | while read -r file; do
    printf 'message\t%s\n' "$(grep -m1 -a '^Subject:' "$file" | sed -e 's/^Subject:[[:space:]]*//' -e 's/\r$//')"
  done
}

for store in "$corpus"/*.pst "$corpus"/*.ost; do
  name="$(basename "$store")"
  target="$out/${name%.*}.txt"
  rm -rf "$work/export" "$work/export.export"
  if pffexport -q -f all -m items -t "$work/export" "$store" >/dev/null 2>&1; then
    walk_folder "$work/export.export" | LC_ALL=C sort >"$target"
  else
    from_readpst "$store" | LC_ALL=C sort >"$work/list"
    if [ -s "$work/list" ] || [ ! -f "$target" ]; then
      cp "$work/list" "$target"
    fi
  fi
  echo "$name: $(grep -c '^folder' "$target") folders, $(grep -c '^message' "$target") messages," \
    "$(grep -c '^attachment' "$target") attachments"
done
