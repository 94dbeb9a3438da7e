# The write pass through the real window with the queue screen shown, saving small camera JPEGs
# (plain EXIF) as copies beside their sources, at 1,000 and at 100,000 items, against the writer
# alone on the same files, all in one run of tesmora_bench_WritePass (about four minutes; the
# 100,000 sources, 300 MB, are built once under $TMPDIR). In the same run: a batch analysis of
# 1,000 images at zero latency, concurrency 3, with the same window shown, in a queue of 1,000
# and of 100,000 items.
pass_json="$TESMORA_BENCH_DATA/pass.json"
# The engine logs to standard output, so the JSON goes to a file of its own.
"$BENCH_BIN/tesmora_bench_WritePass" --benchmark_out="$pass_json" --benchmark_out_format=json > /dev/null 2>&1
pass_counter() { counter "$pass_json" "BM_$1" "$2"; }
for count in 1000 100000; do
  pass_speed=$(pass_counter "WritePass/$count" files_per_s)
  writer_speed=$(pass_counter "WriterAlone/$count" files_per_s)
  printf 'pass %s JPEG copies, queue shown: tesmora %.0f files/s (%.0f µs a file), writer alone %.0f files/s (%.0f µs), time pass/writer %s (goal >= 1500 files/s and <= 1.5)\n' \
    "$count" "$pass_speed" "$(pass_counter "WritePass/$count" us_per_file)" \
    "$writer_speed" "$(pass_counter "WriterAlone/$count" us_per_file)" "$(ratio "$writer_speed" "$pass_speed")"
done
printf 'pass per file, 100000/1000: tesmora %s, writer alone %s (goal flat)\n' \
  "$(ratio "$(pass_counter WritePass/100000 us_per_file)" "$(pass_counter WritePass/1000 us_per_file)")" \
  "$(ratio "$(pass_counter WriterAlone/100000 us_per_file)" "$(pass_counter WriterAlone/1000 us_per_file)")"
printf 'pass longest GUI-thread stall: tesmora %.0f ms at 100000 items (GUI-thread CPU %.0f ms), %.0f ms at 1000 (CPU %.0f ms) (goal <= 50 ms)\n' \
  "$(pass_counter WritePass/100000 longest_stall_ms)" "$(pass_counter WritePass/100000 longest_stall_cpu_ms)" \
  "$(pass_counter WritePass/1000 longest_stall_ms)" "$(pass_counter WritePass/1000 longest_stall_cpu_ms)"
printf 'pass batch 1000 images, zero latency, concurrency 3, queue shown: tesmora %.2f ms per image in a queue of 100000 (longest stall %.0f ms), %.2f ms in 1000 (%.0f ms) (goal < 5 ms, stall <= 100 ms)\n' \
  "$(pass_counter BatchRunShown/100000/1000 ms_per_image)" "$(pass_counter BatchRunShown/100000/1000 longest_stall_ms)" \
  "$(pass_counter BatchRunShown/1000/1000 ms_per_image)" "$(pass_counter BatchRunShown/1000/1000 longest_stall_ms)"
