#!/bin/sh
# Stand-in for a command that this machine lacks (compress, cjpeg, djpeg,
# konsole, rxvt). Tests copy it under the command's name into a directory put
# first on PATH. It records its name and arguments, one "[argument]" per line,
# in $NADLET_STANDIN_LOG (when set), then does the command's job with gzip or
# cat:
#   compress            stdin -> stdout, gzip data
#   cjpeg -gsi          stdin -> stdout, unchanged
#   djpeg -gsi FILE     FILE  -> stdout, unchanged
#   konsole, rxvt       nothing more
# NADLET_STANDIN_FAIL=early fails at once without touching the data;
# NADLET_STANDIN_FAIL=late does the job and then fails.
PATH=/usr/bin:/bin
export PATH
name=$(basename "$0")
if [ -n "$NADLET_STANDIN_LOG" ]; then
  {
    printf '%s\n' "$name"
    for argument in "$@"; do printf '[%s]\n' "$argument"; done
  } > "$NADLET_STANDIN_LOG.$$"
  mv "$NADLET_STANDIN_LOG.$$" "$NADLET_STANDIN_LOG"
fi
if [ "$NADLET_STANDIN_FAIL" = early ]; then
  echo "$name: simulated failure" >&2
  exit 3
fi
case "$name" in
  compress) gzip -c ;;
  cjpeg) cat ;;
  djpeg) cat -- "$2" ;;
esac
status=$?
if [ "$NADLET_STANDIN_FAIL" = late ]; then
  echo "$name: simulated failure after the data" >&2
  exit 4
fi
exit $status
