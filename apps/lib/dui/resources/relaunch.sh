#!/bin/sh
# Run after an update is installed: waits for the old process ($1) to end, then starts the
# application bundle ($2) again through its executable, as launch services does.
pid="$1"
bundle="${2%/}"
case "$pid" in
'' | *[!0-9]*) exit 2 ;;
esac
case "$bundle" in
*.app) ;;
*) exit 2 ;;
esac
name="${bundle##*/}"
program="$bundle/Contents/MacOS/${name%.app}"
while kill -0 "$pid" 2>/dev/null; do
    sleep 1
done
exec "$program"
