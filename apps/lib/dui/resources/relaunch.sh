#!/bin/sh
# Run after an update is installed: waits for the old process ($1) to end, then opens the
# application bundle ($2) again.
pid="$1"
bundle="$2"
case "$pid" in
'' | *[!0-9]*) exit 2 ;;
esac
while kill -0 "$pid" 2>/dev/null; do
    sleep 1
done
exec open "$bundle"
