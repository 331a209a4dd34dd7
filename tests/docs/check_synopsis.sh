#!/bin/sh
# A manual page's synopsis says what the program's --help says: each usage
# line of --help is a line of SYNOPSIS, and each line of SYNOPSIS but those
# of -h and -V (which --help leaves out of its usage) is a usage line.
#
#   check_synopsis.sh PAGE PROGRAM
set -u
page=$1
program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The usage lines: up to the first blank line, "usage: " and the indent off.
"$program" --help | sed -n '/^$/q; s/^usage: //; s/^ *//; p' >"$work/help"
MANWIDTH=1000 LC_ALL=C man -l "$page" 2>/dev/null |
  sed -n '/^SYNOPSIS/,/^[A-Z]/{/^ /{s/^ *//; p}}' |
  grep -v -e ' -h|--help$' -e ' -V|--version$' >"$work/synopsis"
if ! diff -u "$work/synopsis" "$work/help" >&2; then
  echo "check_synopsis: $page and $program --help differ (- manual, + --help)" >&2
  exit 1
fi
