#!/usr/bin/env bash
# shMove.sh DATABASE FOTO FOTONEW: the clean-up as a shell one-liner would do it, for the benchmark. Exports
# the fFoto column of tFoto with mdb-export and moves NAME.jpg and NAMEB.jpg of every record from FOTO into
# FOTONEW with `mv -n`, batched by xargs. Prints "export=S" (the export alone), "seconds=S" (export and moves)
# and "moved=N".
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: shMove.sh DATABASE FOTO FOTONEW" >&2
  exit 2
fi
database="$1"
foto="$2"
fresh="$3"
mkdir -p "$fresh"
fresh="$(cd "$fresh" && pwd)" # the moves run inside FOTO
list="$(mktemp)"
trap 'rm -f "$list"' EXIT

now() { date +%s.%N; }

start="$(now)"
# The column is found by its header, so the table's other columns may come in any order.
mdb-export -Q -d $'\t' "$database" tFoto |
  awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "fFoto") c = i; next }
              c { print $c ".jpg"; print $c "B.jpg" }' >"$list"
exported="$(now)"
# mv -n complains about a name that is missing and xargs then ends with 123; both are what the job allows.
(cd "$foto" && xargs -d '\n' -r mv -n -t "$fresh" -- <"$list") || [ $? -eq 123 ]
end="$(now)"

awk -v s="$start" -v x="$exported" -v e="$end" 'BEGIN { printf "export=%.6f\nseconds=%.6f\n", x - s, e - s }'
echo "moved=$(find "$fresh" -maxdepth 1 -type f | wc -l)"
