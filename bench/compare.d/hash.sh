# Content hash of a 1 GiB set of 16 files against sha256sum on the same files (warm cache).
hash_dir="$TESMORA_BENCH_DATA/hash"
"$BENCH_BIN/tesmora_bench_ContentHash" --benchmark_filter=BM_ComputeHash --benchmark_min_time=0.5 \
  --benchmark_format=json > "$TESMORA_BENCH_DATA/hash.json"
ours_ms=$(python3 -c 'import json,sys; b=json.load(open(sys.argv[1]))["benchmarks"][0]; print("%.1f" % b["real_time"])' \
  "$TESMORA_BENCH_DATA/hash.json")
read -r peer_ms _ < <(measure sha256sum "$hash_dir"/*)
echo "hash 1 GiB: tesmora ${ours_ms} ms, sha256sum ${peer_ms} ms, sha256sum/tesmora $(python3 -c "print('%.2f' % ($peer_ms / $ours_ms))") (goal >= 1)"
