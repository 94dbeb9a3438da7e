# A batch run against the loopback fakes of the AI service and Nominatim, in one run of
# tesmora_bench_BatchRun, with its smaller cases only (about a minute and a half; the
# 1,000-image runs at 300 ms take minutes): 1,000 images at zero latency, concurrency 3 and 5,
# for the engine's overhead per image; 100 images at 300 ms with 3 distinct places, concurrency
# 1, 3 and 5, for the wall time against the ideal (images × latency ÷ concurrency, plus
# Nominatim's 1 s spacing between the distinct places); and the longest GUI-thread stall of all.
batch_json="$TESMORA_BENCH_DATA/batch.json"
# The engine logs to standard output, so the JSON goes to a file of its own.
"$BENCH_BIN/tesmora_bench_BatchRun" --benchmark_filter='^BM_BatchRun/(1000/0/[35]/0|100/300/[135]/3)/' \
  --benchmark_out="$batch_json" --benchmark_out_format=json > /dev/null
batch_counter() { counter "$batch_json" "BM_BatchRun/$1" "$2"; }
batch_stalls=()
for concurrency in 3 5; do
  run="1000/0/$concurrency/0"
  overhead=$(printf '%.1f' "$(batch_counter "$run" overhead_ms_per_image)")
  batch_stalls+=("$(batch_counter "$run" longest_stall_ms)")
  echo "batch 1000 images, zero latency, concurrency $concurrency: tesmora overhead $overhead ms per image (goal < 5)"
done
for concurrency in 1 3 5; do
  run="100/300/$concurrency/3"
  read -r wall ideal over < <(python3 -c \
    "import sys; r, i = map(float, sys.argv[1:]); print('%.2f %.2f %.2f' % (r * i, i, r))" \
    "$(batch_counter "$run" wall_over_ideal)" "$(batch_counter "$run" ideal_s)")
  batch_stalls+=("$(batch_counter "$run" longest_stall_ms)")
  echo "batch 100 images, 300 ms, concurrency $concurrency, 3 places: tesmora $wall s, ideal $ideal s, tesmora/ideal $over (goal <= 1.1)"
done
batch_stall=$(python3 -c "import sys; print('%.0f' % max(map(float, sys.argv[1:])))" "${batch_stalls[@]}")
echo "batch 5 runs: longest GUI-thread stall $batch_stall ms (goal <= 100)"
