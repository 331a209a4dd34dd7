#!/bin/sh
# A manual page passes when groff, with every warning on, and man itself, as
# it formats the page for a terminal, say nothing about it: both exit 0 on
# warnings, so their standard error is what counts.
#
#   check_man.sh PAGE
set -u
page=$1
warnings=$(
  groff -ww -z -man -t "$page" 2>&1 >/dev/null
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null
)
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings" >&2
  exit 1
fi
