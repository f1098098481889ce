#!/usr/bin/env bash
# check_man_pages.sh DIR: every page of DIR renders with groff without a
# warning and has the options section the build fills from --help.
set -uo pipefail
dir="$1"
status=0
pages=0
for page in "$dir"/*.1; do
  [ -e "$page" ] || { echo "no man pages in $dir"; exit 1; }
  pages=$((pages + 1))
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  if [ -n "$warnings" ]; then echo "$page: $warnings"; status=1; fi
  grep -q '^\.SH OPTIONS AND ARGUMENTS' "$page" && grep -q '^\.nf' "$page" \
    || { echo "$page: no options section from --help"; status=1; }
  grep -q '@HELP@\|@VERSION@' "$page" && { echo "$page: a placeholder left"; status=1; }
done
echo "$pages man pages checked"
exit $status
