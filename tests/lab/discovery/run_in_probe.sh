#!/usr/bin/env bash
# Runs a program inside the lab's probe namespace; without root the program
# runs as it is and reports its own skip.
if [ "$(id -u)" -ne 0 ]; then exec "$@"; fi
exec ip netns exec qv5-probe "$@"
