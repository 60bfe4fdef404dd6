#!/usr/bin/env bash
# Runs a command with a private /dev/shm, so the JACK servers it starts are
# its own: JACK keeps one registry of at most eight servers per machine in
# /dev/shm, and a server that dies without unregistering keeps its slot until
# a server of the same name starts again. Tests that name their servers
# uniquely (so that runs can overlap) would fill it, after which every new
# server fails with "Too many servers already active". A private mount
# namespace (a user namespace maps the caller to root inside it) gives every
# run an empty registry that ends with it.
# Where user namespaces are not allowed, the command runs as it is.
# Usage: private_jack.sh COMMAND [ARGS...]
if [ -z "${YEMT_PRIVATE_SHM:-}" ] && unshare -rm true 2>/dev/null; then
  exec unshare -rm env YEMT_PRIVATE_SHM=1 bash -c 'mount -t tmpfs -o mode=1777 yemt_shm /dev/shm && exec "$@"' bash "$@"
fi
exec "$@"
