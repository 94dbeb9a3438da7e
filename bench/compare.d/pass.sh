# The write pass through the real window with the queue screen shown, saving 320 x 240 JPEGs
# with a real camera's EXIF and maker note as copies beside their sources, the queue made by the
# engine's import of their folder and a zero-latency batch against loopback services, at 1,000
# and at 100,000 items; against the writer alone on the same files in a small process of its
# own; the 100,000 sources (820 MB) are built once under $TMPDIR. Each size runs in its own
# process, as a user's would. Then a batch analysis of 1,000 images at zero latency,
# concurrency 3, with the same window shown, in a queue of 1,000 and of 100,000 items.
# Beside the benchmark's pass, the same pass through the real application at both sizes
# (bench/window_pass.py), against the same loopback services in a process of their own. About
# nine minutes a round, most of it the two batches of 100,000.
pass_dir="$TESMORA_BENCH_DATA/pass"
mkdir -p "$pass_dir"
# The engine logs to standard output, so the JSON goes to a file of its own. The passes show
# their window on an X server (Xvfb), as the application's is shown.
pass_run() {
  "$BENCH_BIN/tesmora_bench_WritePass" --benchmark_filter="$1" --benchmark_out="$pass_dir/$2.json" \
    --benchmark_out_format=json > /dev/null 2>&1
}
pass_run_shown() {
  QT_QPA_PLATFORM=xcb xvfb-run -a -s '-screen 0 1600x1000x24 -nolisten tcp' \
    "$BENCH_BIN/tesmora_bench_WritePass" --benchmark_filter="$1" --benchmark_out="$pass_dir/$2.json" \
    --benchmark_out_format=json > /dev/null 2>&1
}
# Keeps in $2.json whichever of it and $1.json has the lower µs a file.
pass_keep_best() {
  python3 - "$pass_dir/$1.json" "$pass_dir/$2.json" <<'PY'
import json, os, shutil, sys
tried, best = sys.argv[1:]
def figure(path):
    data = json.load(open(path))
    if "us_per_file" in data:
        return data["us_per_file"]
    run = data["benchmarks"][0]
    return float("inf") if "error_message" in run else run["us_per_file"]
if not os.path.exists(best) or figure(tried) < figure(best):
    shutil.copyfile(tried, best)
PY
}
# On a shared machine the same work swings up to 2x between minutes, so every figure is the best
# of TESMORA_PASS_RUNS rounds (2), each round the writer alone, the benchmark's pass and the
# window's pass at each size, one after another, so that each is measured in every stretch.
rm -f "$pass_dir"/writer-*.json "$pass_dir"/pass-*.json "$pass_dir"/window-*.json
for round in $(seq "${TESMORA_PASS_RUNS:-2}"); do
  for count in 1000 100000; do
    pass_run "^BM_WriterAlone/$count/" try && pass_keep_best try "writer-$count"
    pass_run_shown "^BM_WritePass/$count/" try && pass_keep_best try "pass-$count"
    # The same pass through the real application under Xvfb, driven by X input.
    python3 "$root/bench/window_pass.py" "$count" > "$pass_dir/try.json" && pass_keep_best try "window-$count"
  done
done
pass_run '^BM_BatchRunShown/' batch
pass_counter() { counter "$pass_dir/$1.json" "BM_$2" "$3"; }
window_figure() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$pass_dir/window-$1.json" "$2"; }
for count in 1000 100000; do
  pass_speed=$(pass_counter "pass-$count" "WritePass/$count" files_per_s)
  writer_speed=$(pass_counter "writer-$count" "WriterAlone/$count" files_per_s)
  printf 'pass %s camera JPEG copies, imported, analysed, queue shown: tesmora %.0f files/s (%.0f µs a file), writer alone %.0f files/s (%.0f µs), time pass/writer %s (goal <= 1.5)\n' \
    "$count" "$pass_speed" "$(pass_counter "pass-$count" "WritePass/$count" us_per_file)" \
    "$writer_speed" "$(pass_counter "writer-$count" "WriterAlone/$count" us_per_file)" "$(ratio "$writer_speed" "$pass_speed")"
done
for count in 1000 100000; do
  window_us=$(window_figure "$count" us_per_file)
  printf 'pass %s through the real window (typed folder, Process, Save Metadata): window %.0f µs a file, benchmark %.0f µs, writer alone %.0f µs, window/benchmark %s (goal 0.8-1.25), window/writer %s (goal <= 1.5); import %.1f s, analysis %.1f s, peak %.0f MiB\n' \
    "$count" "$window_us" "$(pass_counter "pass-$count" "WritePass/$count" us_per_file)" \
    "$(pass_counter "writer-$count" "WriterAlone/$count" us_per_file)" \
    "$(ratio "$window_us" "$(pass_counter "pass-$count" "WritePass/$count" us_per_file)")" \
    "$(ratio "$window_us" "$(pass_counter "writer-$count" "WriterAlone/$count" us_per_file)")" \
    "$(window_figure "$count" import_s)" "$(window_figure "$count" analysis_s)" "$(window_figure "$count" peak_mib)"
done
printf 'pass per file through the real window, 100000/1000: %s (goal <= 1.2)\n' \
  "$(ratio "$(window_figure 100000 us_per_file)" "$(window_figure 1000 us_per_file)")"
printf 'pass per file, 100000/1000: tesmora %s, writer alone %s (goal <= 1.2)\n' \
  "$(ratio "$(pass_counter pass-100000 WritePass/100000 us_per_file)" "$(pass_counter pass-1000 WritePass/1000 us_per_file)")" \
  "$(ratio "$(pass_counter writer-100000 WriterAlone/100000 us_per_file)" "$(pass_counter writer-1000 WriterAlone/1000 us_per_file)")"
printf 'pass longest GUI-thread stall: tesmora %.0f ms at 100000 items (GUI-thread CPU %.0f ms), %.0f ms at 1000 (CPU %.0f ms) (goal <= 50 ms)\n' \
  "$(pass_counter pass-100000 WritePass/100000 longest_stall_ms)" "$(pass_counter pass-100000 WritePass/100000 longest_stall_cpu_ms)" \
  "$(pass_counter pass-1000 WritePass/1000 longest_stall_ms)" "$(pass_counter pass-1000 WritePass/1000 longest_stall_cpu_ms)"
printf 'pass batch 1000 images, zero latency, concurrency 3, queue shown: tesmora %.2f ms per image in a queue of 100000 (longest stall %.0f ms), %.2f ms in 1000 (%.0f ms) (goal < 5 ms, stall <= 100 ms)\n' \
  "$(pass_counter batch BatchRunShown/100000/1000 ms_per_image)" "$(pass_counter batch BatchRunShown/100000/1000 longest_stall_ms)" \
  "$(pass_counter batch BatchRunShown/1000/1000 ms_per_image)" "$(pass_counter batch BatchRunShown/1000/1000 longest_stall_ms)"
