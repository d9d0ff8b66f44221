#!/usr/bin/env bash
# Fails when a folder of src/ includes a header of a folder that is not below it, or when a room
# of device/ includes a header of a room that is not above it. The layers, from the bottom: text,
# tape, device, wire, engine, runner, check, config; window and cli on top of them all; app (the window
# program's main) on the window; expression stands alone. The rooms of device/, in order: serial,
# network, naming, port.
#
#   layers.sh SRC_FOLDER
set -euo pipefail
src=${1:?usage: layers.sh SRC_FOLDER}
declare -A allowed=(
  [expression]="expression"
  [text]="text"
  [tape]="text tape"
  [device]="text tape device"
  [wire]="text tape device wire"
  [engine]="text tape device wire engine"
  [runner]="text tape device wire engine runner"
  [check]="text tape device wire engine runner check"
  [config]="text tape device wire engine runner check config"
  [window]="text tape device wire engine runner check config window"
  [cli]="text tape device wire engine runner check config cli"
  [app]="window"
)
declare -A rooms=(
  [serial]="serial"
  [network]="serial network"
  [naming]="serial network naming"
  [port]="serial network naming port"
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
for folder in "$src"/device/*; do
  room=$(basename "$folder")
  if [ ! -d "$folder" ] || [ -z "${rooms[$room]+set}" ]; then
    echo "src/device/$room is no known room: add it to $(basename "$0")"
    status=1
    continue
  fi
  while IFS= read -r line; do
    file=${line%%:*}
    used=$(sed -E 's/.*#include "device\/([a-z]+)\/.*/\1/' <<<"$line")
    if [[ " ${rooms[$room]} " != *" $used "* ]]; then
      echo "${file#"$src"/} uses device/$used/, which is not above device/$room/"
      status=1
    fi
  done < <(grep -rHE '^#include "device/[a-z]+/' "$folder" || true)
done
[ "$status" = 0 ] && echo "every folder of src/ uses only the layers below it"
exit "$status"
