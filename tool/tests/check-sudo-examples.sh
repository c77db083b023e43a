#!/bin/sh
# Fails when a documented example puts a password on sudo's command line
# ("sudo keelwardctl -passSECRET"): sudo keeps its command line for the whole run
# and writes it to the system log.
set -u
status=0
for file in "$@"; do
  # A file that moved away would otherwise pass unread.
  if [ ! -r "$file" ]; then
    echo "$file: missing" >&2
    status=1
    continue
  fi
  if grep -nE 'sudo.*keelwardctl.*[[:space:]](\\)?-pass[[:alnum:]]' "$file"; then
    echo "$file: an example gives sudo the password" >&2
    status=1
  fi
done
exit $status
