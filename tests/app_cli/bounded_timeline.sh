#!/bin/sh
# A 47 KB log whose records span a year and whose type column takes 1,000 values: the
# timeline and the HTML page are made within 256 MiB of address space and stay small.
# Usage: bounded_timeline.sh ORVENLIX_CLI PRLIMIT WORK_FILE
set -e
cli=$1 prlimit=$2 log=$3
awk 'BEGIN {
  for (i = 0; i < 1000; i++)
    printf "2025-%02d-%02d %02d:%02d:00\tBLOCK\tt%d\t10.0.%d.%d\tr\t/\tua\n", 1 + i % 12, 1 + i % 28, i % 24, i % 60, i, i % 200, i % 250
  printf "2025-12-31 23:59:00\tBLOCK\tt999\t10.0.0.1\tr\t/\tua\n"
}' > "$log"
rm -f "$log.csv" "$log.html"
MALLOC_ARENA_MAX=2 "$prlimit" --as=268435456 "$cli" "$log" --threads 2 --timeline "$log.csv" --html "$log.html" \
  > /dev/null 2> "$log.err"
grep -q 'one row per hour' "$log.err"
head -c 200 "$log.csv" | grep -q '^.*hour,total,'
test "$(wc -l < "$log.csv")" -eq 8761
test "$(wc -c < "$log.csv")" -lt 1000000
test "$(wc -c < "$log.html")" -lt 1000000
