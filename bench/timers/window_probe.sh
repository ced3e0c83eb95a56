#!/usr/bin/env bash
# The window's thread of the real vodmanager at a cafe's scale, measured by its own probe
# (VOD_WINDOW_PROBE, see README "Benchmarks").
#   bench/timers/window_probe.sh [build dir]        (default: build)
# A scratch run directory under the build folder (on disk) holds DOWNLOADING rows in
# zhengzaixiazai and WAITING rows in dengdai, 同时下载数 SLOTS, full-automatic mode.
# window_probe_site serves the announcement, a resource site that takes connections and
# never answers (the collection runs the whole run and holds the move) and the copies'
# file source, 16 KB every 250 ms per copy. No XDG_RUNTIME_DIR: the window folder lies on
# disk (VOD_WINDOW_DIR in the scratch folder). vodmanager runs under Xvfb at 1024x768 with
# openbox for SECONDS_TO_RUN; then the probe's report, the load average seen every 10 s,
# the share of the run the window's thread spent runnable but not running
# (/proc/<pid>/task/<pid>/schedstat, from the first 10 s on) and, with PERF=1, the window
# thread's system calls over 20 ms (perf trace, from 40 s on).
# Environment: SECONDS_TO_RUN (default 280), DOWNLOADING (60), WAITING (5000), SLOTS (75),
# PERF=1, KEEP=1 keeps the scratch folder, VODMANAGER_BIN tries another vodmanager binary
# (default: the build's), SHOT=<png> takes a screenshot at 20 s.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
seconds=${SECONDS_TO_RUN:-280}
downloading=${DOWNLOADING:-60}
waiting=${WAITING:-5000}
slots=${SLOTS:-75}

cmake --build "$build" --target vodmanager window_probe_site vod_mkdb vod_run_files -j 3 >/dev/null
build=$(cd "$build" && pwd)
scratch=$(mktemp -d "$build/window-probe-XXXXXX")
run=$scratch/run
mkdir -p "$run/data" "$run/film" "$run/drives/D" "$run/网站目录" "$scratch/temp" "$scratch/windows"
chmod 700 "$scratch/temp" "$scratch/windows"
for f in plus3.vkx 无图.jpg 皮肤; do cp -a "$build/run/$f" "$run/"; done
cp "${VODMANAGER_BIN:-$build/run/vodmanager}" "$run/vodmanager"
"$build/platform/db/vod_mkdb" platform/db/schema/queue.sql "$run/data/movie.dat" tomfelrik
"$build/platform/db/vod_mkdb" platform/db/schema/library.sql "$run/film/movie.dat"

pids=()
manager=""
cleanup() {
  [ -n "$manager" ] && kill -TERM "$manager" 2>/dev/null && wait "$manager" 2>/dev/null || true
  # Copies left by a vodmanager that did not end them: processes running from the run copy.
  for exe in /proc/[0-9]*/exe; do
    case "$(readlink "$exe" 2>/dev/null)" in
      "$run"/*) p=${exe#/proc/}; kill -KILL "${p%/exe}" 2>/dev/null || true ;;
    esac
  done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ "${KEEP:-0}" != 1 ]; then rm -rf "$scratch"; else echo "kept $scratch"; fi
}
trap cleanup EXIT

"$build/bench/timers/window_probe_site" serve "$scratch/port" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$scratch/port" ] && break; sleep 0.1; done
site="http://127.0.0.1:$(cat "$scratch/port")"
"$build/bench/timers/window_probe_site" prepare "$run" "$site" "$downloading" "$waiting" "$slots"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$scratch/display")"
openbox >/dev/null 2>&1 &
pids+=($!)

started=$(date +%s.%N)
env -u XDG_RUNTIME_DIR TEMP="$scratch/temp" VOD_WINDOW_DIR="$scratch/windows" \
  VOD_DOWNLOAD_SOURCE="$site" VOD_WINDOW_PROBE="$scratch/probe.txt" \
  "$run/vodmanager" >/dev/null 2>"$scratch/stderr" &
manager=$!
echo "vodmanager $manager on $DISPLAY, run directory $run, ${seconds} s"

schedstat() { cat "/proc/$manager/task/$manager/schedstat" 2>/dev/null || echo "0 0 0"; }
loads=()
perf_pid=""
start_stat=""
for ((t = 0; t < seconds; t += 10)); do
  sleep 10
  kill -0 "$manager" 2>/dev/null || { echo "vodmanager ended early" >&2; cat "$scratch/stderr" >&2; exit 1; }
  loads+=("$(cut -d' ' -f1 /proc/loadavg)")
  [ "$t" = 0 ] && start_stat="$(schedstat) $(date +%s%N)"
  if [ "$t" = 10 ] && [ -n "${SHOT:-}" ]; then
    ffmpeg -loglevel error -y -f x11grab -video_size 1024x768 -i "$DISPLAY" -frames:v 1 "$SHOT" || true
  fi
  if [ "$t" = 30 ] && [ "${PERF:-0}" = 1 ]; then
    perf trace --duration 20 -t "$manager" -o "$scratch/perf-trace.txt" 2>/dev/null &
    perf_pid=$!
  fi
done
end_stat="$(schedstat) $(date +%s%N)"
[ -n "$perf_pid" ] && kill -INT "$perf_pid" 2>/dev/null && wait "$perf_pid" 2>/dev/null || true
copies=$(find "$run/drives/D/tmpmedia" -name '*.exe' 2>/dev/null | wc -l || true)
running=0
for exe in /proc/[0-9]*/exe; do
  case "$(readlink "$exe" 2>/dev/null)" in "$run"/drives/*) running=$((running + 1)) ;; esac
done
windows=$(find "$scratch/windows" -type f 2>/dev/null | wc -l || true)
kill -TERM "$manager" 2>/dev/null || true
wait "$manager" 2>/dev/null || true
manager=""

echo "probe report (the whole run, then each 10 s):"
cat "$scratch/probe.txt"
echo "copies made $copies, running at the end $running, window files $windows"
find "$run/drives/D/tmpmedia" -name '*.exe' -printf '%T@\n' 2>/dev/null | sort -n | sed -n '1p;$p' | paste -sd' ' |
  awk -v s="$started" 'NF == 2 { printf "copies made from %.1f s to %.1f s after the start\n", $1 - s, $2 - s }'
{ grep -a "vodmanager:" "$scratch/stderr" || true; } | sort | uniq -c | sort -rn | head -5
printf 'load average every 10 s: %s\n' "${loads[*]}"
read -r _ w0 _ n0 <<<"$start_stat"  # run time, wait time, slices (ns), then the clock
read -r _ w1 _ n1 <<<"$end_stat"
awk -v w="$((w1 - w0))" -v n="$((n1 - n0))" \
  'BEGIN { printf "window thread runnable but not running: %.1f %% of the run after the first 10 s\n", 100 * w / n }'
if [ -f "$scratch/perf-trace.txt" ]; then
  echo "window thread system calls over 20 ms (perf trace, from 40 s on):"
  grep -v '^$' "$scratch/perf-trace.txt" | head -40
fi
