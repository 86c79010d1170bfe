#!/usr/bin/env bash
# Makes the demo's spoken German phrase (build/demo/sprache-de.wav, 16-bit PCM) with
# espeak-ng, unless it is there already. The demo scenario plays it.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/demo/sprache-de.wav
[ -s "$out" ] && exit 0
mkdir -p "$(dirname "$out")"
espeak-ng -v de -s 150 -w "$out.part" \
  "Guten Tag, Frau Doktor. Seit drei Tagen habe ich Kopfschmerzen und leichtes Fieber. Nachts schlafe ich schlecht."
mv "$out.part" "$out"
