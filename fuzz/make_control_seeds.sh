#!/usr/bin/env bash
# Writes seed connections for the control fuzzer into the folder given: a few sessions of
# request lines (edits, positions, malformed lines).
set -euo pipefail
out="${1:-$(dirname "$0")/control-seeds}"
mkdir -p "$out"
printf '%s\n' '{"id":1,"method":"status"}' '{"id":2,"method":"describe"}' > "$out/basics"
printf '%s\n' '{"id":1,"method":"select","params":{"startSeconds":0.2,"endSeconds":0.4}}' \
    '{"id":2,"method":"cut_selection"}' '{"id":3,"method":"seek","params":{"seconds":"0.1"}}' \
    '{"id":4,"method":"paste"}' '{"id":5,"method":"undo"}' '{"id":6,"method":"redo"}' > "$out/edits"
printf '%s\n' '{"method":"play","params":{"fromSeconds":0.5}}' '{"method":"pause"}' \
    '{"method":"zoom","params":{"startSeconds":0.1,"endSeconds":0.2}}' \
    '{"method":"set_target","params":{"target":"club"}}' \
    '{"method":"toast","params":{"message":"a\/b"}}' > "$out/transport"
printf '%s\r\n' '[1]' '{"id":7}' '{"method":5}' '{"method":"seek","params":{"seconds":null}}' > "$out/malformed"
echo "seeds in $out"
