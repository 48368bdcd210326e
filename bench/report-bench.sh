#!/usr/bin/env bash
# Measures the collection report of a large run: the page's size, the time to render it, and
# the time headless Chromium takes to load it (`--dump-dom` wall time, a few rounds), for a
# few caps of the missing list per group.
#
#   bench/report-bench.sh [--reps N] [--entries N] [--files N] [--dir DIR]
#
#   --reps N      timed Chromium rounds per page (default 5); min and median are reported
#   --entries N   table entries (default 300000); --files N  files of the collection (20000)
#   --dir DIR     where the pages are written (default /tmp/pelmora-report-bench)
#
# Builds bench_report and bench_time in build-bench/ first (Release). Pages: one per cap
# (250, 1000 = the renderer's, 5000, and every missing entry), the cap-1000 page with all its
# lists unfolded (what opening them costs), and an empty page (the browser's own start).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
reps=5
entries=300000
files=20000
dir=/tmp/pelmora-report-bench
while (($#)); do
  case $1 in
    --reps) reps=$2; shift 2 ;;
    --entries) entries=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    *) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" >&2; exit 1 ;;
  esac
done

# shellcheck disable=SC1091
source "$repo/tools/deps.sh"
pelmora_build_deps
pelmora_need chromium:chromium

build=$repo/build-bench
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF >/dev/null
ninja -C "$build" bench_report bench_time >/dev/null
bin=$build/bench
mkdir -p "$dir"

sandbox=()
(($(id -u) == 0)) && sandbox=(--no-sandbox)  # Chromium's sandbox refuses to start as root

pages=()
echo "Rendering ($entries entries, $files files):"
for cap in 250 1000 5000 all; do
  n=$cap
  [[ $cap == all ]] && n=$entries
  line=$("$bin/bench_report" --html "$dir/page-$cap.html" --csv "$dir/page.csv" \
    --entries "$entries" --files "$files" --cap "$n")
  ((${#pages[@]} == 0)) && echo "  ${line%%$'\n'*}"
  echo "  cap $cap: $(sed -n 2p <<<"$line"); $(sed -n 3p <<<"$line")"
  pages+=("page-$cap")
done
sed 's/<details><summary>/<details open><summary>/g' "$dir/page-1000.html" >"$dir/page-1000-open.html"
printf '<!DOCTYPE html>\n<title>empty</title>\n' >"$dir/empty.html"
pages+=(page-1000-open empty)

printf '\n%-16s %12s %10s %10s %16s\n' page bytes "min (s)" "median (s)" "peak RSS (KiB)"
for page in "${pages[@]}"; do
  times=()
  peak=0
  for ((r = 0; r <= reps; r++)); do
    rm -rf "$dir/profile"
    mkdir -p "$dir/profile"
    read -r secs rss status < <("$bin/bench_time" "$dir/dom.out" "$dir" chromium --headless \
      --disable-gpu --no-first-run --disable-background-networking --disable-component-update \
      --disable-sync --user-data-dir="$dir/profile" "${sandbox[@]}" --dump-dom \
      "file://$dir/$page.html")
    if [[ $status != 0 ]] || ! grep -q '</html>' "$dir/dom.out"; then
      echo "chromium failed on $page (status $status); its output is in $dir/dom.out" >&2
      exit 1
    fi
    ((r == 0)) && continue  # the first round only warms the caches
    times+=("$secs")
    ((rss > peak)) && peak=$rss
  done
  read -r mn md < <(printf '%s\n' "${times[@]}" | sort -n |
    awk '{t[NR] = $1} END {printf "%.2f %.2f\n", t[1], (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2}')
  printf '%-16s %12s %10s %10s %16s\n' "$page" "$(stat -c %s "$dir/$page.html")" "$mn" "$md" "$peak"
done
echo
echo "Chromium $(chromium --version 2>/dev/null | awk '{print $2}'), nproc $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg)"
