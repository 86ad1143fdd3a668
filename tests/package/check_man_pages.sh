#!/usr/bin/env bash
# Each man page renders with man -l without a warning from groff.
#   check_man_pages.sh PAGE.gz...
set -euo pipefail
failures=0
for page in "$@"; do
  if [ ! -s "$page" ]; then
    echo "FAIL: $page is missing or empty"
    failures=$((failures + 1))
    continue
  fi
  errors=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null || echo "man failed")
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null)
  if [ -n "$errors" ]; then
    echo "FAIL: $page: $errors"
    failures=$((failures + 1))
  elif ! grep -q '^NAME' <<<"$text" || ! grep -q '^SYNOPSIS' <<<"$text"; then
    echo "FAIL: $page has no NAME or SYNOPSIS"
    failures=$((failures + 1))
  fi
done
echo "$# man pages, $failures failures"
[ "$failures" -eq 0 ]
