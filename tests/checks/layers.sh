#!/usr/bin/env bash
# Fails when a folder of src/ includes a header of a folder that is not below it. The layers,
# from the bottom: text, tape, device, engine, config; window and cli on top of them all; app
# (the window program's main) on the window.
#
#   layers.sh SRC_FOLDER
set -euo pipefail
src=${1:?usage: layers.sh SRC_FOLDER}
declare -A allowed=(
  [text]="text"
  [tape]="text tape"
  [device]="text tape device"
  [engine]="text tape device engine"
  [config]="text tape device engine config"
  [window]="text tape device engine config window"
  [cli]="text tape device engine config cli"
  [app]="window"
)
status=0
for folder in "$src"/*/; do
  layer=$(basename "$folder")
  if [ -z "${allowed[$layer]+set}" ]; then
    echo "src/$layer is no known layer: add it to $(basename "$0")"
    status=1
    continue
  fi
  while IFS= read -r line; do
    file=${line%%:*}
    used=$(sed -E 's/.*#include "([a-z]+)\/.*/\1/' <<<"$line")
    if [[ " ${allowed[$layer]} " != *" $used "* ]]; then
      echo "${file#"$src"/} uses $used/, which is not below $layer/"
      status=1
    fi
  done < <(grep -rHE '^#include "[a-z]+/' "$folder" || true)
done
[ "$status" = 0 ] && echo "every folder of src/ uses only the layers below it"
exit "$status"
