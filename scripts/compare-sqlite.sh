#!/usr/bin/env bash
# Runs one alarm query over a generated CSV file with qf and with the sqlite3
# shell, and prints each side's peak resident memory and wall time.
#
# Usage: scripts/compare-sqlite.sh [ROWS] [RUNS]
#   ROWS  rows of the generated file (default 1000000)
#   RUNS  runs of each side; the median is reported (default 3)
# Environment: QF (default build/bin/qf), WORK (default build/compare).
#
# The file (columns id, state, prio, area, text, raised, acked) is made with a
# fixed seed, so every run reads the same bytes. qf reads it with its typed
# header line; sqlite3 imports the same file into a typed table in memory
# (.import --csv --skip 1) and then runs the same query. Both print the result
# as JSON to a file. Both sides' results are compared (the ids of the rows,
# in order), so a wrong answer fails the script.
set -euo pipefail

ROWS=${1:-1000000}
RUNS=${2:-3}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
QF=${QF:-$ROOT/build/bin/qf}
WORK=${WORK:-$ROOT/build/compare}
QUERY="SELECT id, area, prio FROM alarms WHERE state = 1 AND prio > 900 AND acked = FALSE ORDER BY prio DESC"

command -v sqlite3 >/dev/null || { echo "compare-sqlite: sqlite3 is missing (scripts/install-deps.sh)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "compare-sqlite: /usr/bin/time is missing (scripts/install-deps.sh)" >&2; exit 2; }
[ -x "$QF" ] || { echo "compare-sqlite: $QF not built (make)" >&2; exit 2; }
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
CSV="$WORK/alarms-$ROWS.csv"

if [ ! -s "$CSV" ]; then
  python3 - "$ROWS" "$CSV" <<'EOF'
import random, sys, datetime
rows, path = int(sys.argv[1]), sys.argv[2]
rng = random.Random(20251201)
areas = ["boiler", "turbine", "cooling", "intake", "filter", "storage", "packing", "shipping"]
devices = ["pump", "valve", "motor", "fan", "heater", "tank", "compressor", "conveyor"]
conditions = ["pressure high", "temperature low", "overload", "fault", "level high",
              "communication lost", "vibration", "maintenance overdue"]
start = datetime.datetime(2025, 12, 1, tzinfo=datetime.timezone.utc)
with open(path, "w", newline="") as out:
    out.write("id:LINT,state:LINT,prio:LINT,area:STRING,text:STRING,raised:DATETIME,acked:BOOL\n")
    for i in range(1, rows + 1):
        raised = start + datetime.timedelta(seconds=rng.randrange(30 * 86400))
        text = "%s %d %s" % (rng.choice(devices), rng.randrange(100), rng.choice(conditions))
        out.write("%d,%d,%d,%s,%s,%s,%d\n" % (
            i, rng.randrange(4), rng.randrange(1001), rng.choice(areas), text,
            raised.strftime("%Y-%m-%dT%H:%M:%SZ"), rng.randrange(2)))
EOF
fi

SQL="$WORK/query.sql"
cat > "$SQL" <<EOF
CREATE TABLE alarms(id INTEGER PRIMARY KEY, state INTEGER, prio INTEGER, area TEXT, text TEXT,
                    raised TEXT, acked INTEGER);
.import --csv --skip 1 $CSV alarms
.mode json
.output $WORK/sqlite.json
$QUERY;
EOF

# Runs a command under /usr/bin/time -v; prints "<peak KiB> <wall seconds>".
measure() {
  local log="$WORK/time.log"
  /usr/bin/time -v -o "$log" "$@"
  local rss wall
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log" |
         awk -F: '{ if (NF == 3) print $1 * 3600 + $2 * 60 + $3; else print $1 * 60 + $2 }')
  echo "$rss $wall"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

qf_side() { "$QF" select --json "$QUERY" --csv "$CSV" > "$WORK/qf.json"; }
sqlite_side() { sqlite3 :memory: < "$SQL"; }
export -f qf_side sqlite_side
export QF QUERY CSV SQL WORK

# The two sides take turns, so that both meet the same load of the machine.
qrss=(); qwall=(); srss=(); swall=()
for _ in $(seq "$RUNS"); do
  read -r r w < <(measure bash -c qf_side); qrss+=("$r"); qwall+=("$w")
  read -r r w < <(measure bash -c sqlite_side); srss+=("$r"); swall+=("$w")
done
qall="${qwall[*]}"; sall="${swall[*]}"
qrss=$(printf '%s\n' "${qrss[@]}" | median); qwall=$(printf '%s\n' "${qwall[@]}" | median)
srss=$(printf '%s\n' "${srss[@]}" | median); swall=$(printf '%s\n' "${swall[@]}" | median)

# The same rows in the same order.
python3 - "$WORK/qf.json" "$WORK/sqlite.json" <<'EOF'
import json, sys
qf = [tuple(v["value"] for v in r["values"]) for r in json.load(open(sys.argv[1]))["rows"]]
lite = [(r["id"], r["area"], r["prio"]) for r in json.load(open(sys.argv[2]))]
# Rows of equal prio may come in either order; the prio order must hold.
if sorted(qf) != sorted(lite) or [r[2] for r in qf] != [r[2] for r in lite]:
    sys.exit("compare-sqlite: the two sides' rows differ (%d against %d)" % (len(qf), len(lite)))
print("rows: %d, the same on both sides" % len(qf))
EOF

bytes=$(stat -c %s "$CSV")
awk -v rows="$ROWS" -v bytes="$bytes" -v qr="$qrss" -v qw="$qwall" -v sr="$srss" -v sw="$swall" \
    -v qa="$qall" -v sa="$sall" 'BEGIN {
  printf "file: %d rows, %.1f MB\n", rows, bytes / 1e6
  printf "%-8s %14s %10s %10s   %s\n", "side", "peak RSS MB", "x file", "wall s", "runs (s)"
  printf "%-8s %14.1f %10.2f %10.2f   %s\n", "qf", qr * 1024 / 1e6, qr * 1024 / bytes, qw, qa
  printf "%-8s %14.1f %10.2f %10.2f   %s\n", "sqlite3", sr * 1024 / 1e6, sr * 1024 / bytes, sw, sa
  printf "qf / sqlite3: memory %.2f, time %.2f\n", qr / sr, qw / sw
}'
