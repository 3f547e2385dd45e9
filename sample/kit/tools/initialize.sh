#!/bin/sh
# Prepares the conversion tools: records which tool versions this run uses.
. "$(dirname "$0")/common.sh"
echo "initialize: preparing tools in $(pwd)"
emit tools-ready/versions.txt "sample-converter 1.0"
emit tools-ready/environment.txt "kit=${SAMPLE_KIT_ROOT:-unset}"
step_pause
echo "initialize: done"
