#!/bin/sh
# A manual page's SEE ALSO names each of the other pages given, so that a
# reader of any of them finds the rest.
#
#   check_see_also.sh PAGE OTHER...
set -u
page=$1
shift
see_also=$(sed -n '/^\.SH SEE ALSO/,/^\.SH/p' "$page")
status=0
for other in "$@"; do
  if ! printf '%s\n' "$see_also" | grep -q "^\.BR $other (1)"; then
    echo "check_see_also: $page does not name $other(1) in SEE ALSO" >&2
    status=1
  fi
done
exit $status
