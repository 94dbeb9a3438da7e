# The operations whose cost should not grow with the size of the archive, at 1,000 and at
# 100,000 items in one run, each with its goal.

# cache
# The result cache with 1,000 and with 100,000 stored verdicts (explanations of 200 characters),
# in one run of tesmora_bench_CacheStore: one verdict stored and committed (CPU time of the
# process and bytes handed to write(), mean of 1,000 stored one at a time, checkpoints
# included); the longest look-up while another thread stores; the store opened by a process of
# its own (best of three, until the first look-up answers and until the store is checked whole;
# its peak memory).
cache_json="$TESMORA_BENCH_DATA/cache-store.json"
bench_json "$cache_json" "$BENCH_BIN/tesmora_bench_CacheStore"
cache_counter() { counter "$cache_json" "BM_CacheStore/$1" "$2"; }
printf 'cache store one verdict: tesmora %.2f ms CPU %.1f KiB written at 100000 entries, %.2f ms %.1f KiB at 1000, 100000/1000 %s (goal <= 5 ms and <= 64 KiB at either size)\n' \
  "$(cache_counter 100000 store_cpu_ms_mean)" "$(cache_counter 100000 store_kib_written_mean)" \
  "$(cache_counter 1000 store_cpu_ms_mean)" "$(cache_counter 1000 store_kib_written_mean)" \
  "$(ratio "$(cache_counter 100000 store_cpu_ms_mean)" "$(cache_counter 1000 store_cpu_ms_mean)")"
printf 'cache look-up while a store runs: tesmora longest wait %.2f ms at 100000 entries, %.2f ms at 1000 (goal <= 5 ms)\n' \
  "$(cache_counter 100000 lookup_wait_ms_longest)" "$(cache_counter 1000 lookup_wait_ms_longest)"
# The same calls in the calling thread's CPU time: on a shared machine a call's wall time also
# counts the moments the scheduler gave the core to another process,
# and a call that blocked (gave its core up: a lock or a sleep) is told apart from one preempted.
printf 'cache look-up while a store runs, caller CPU: longest %.2f ms at 100000 entries, %.2f ms at 1000; 99.9th percentile wait %.2f ms, %.2f ms; blocked %.0f of %.0f calls (longest %.2f ms), %.0f of %.0f (%.2f ms) (goal <= 5 ms)\n' \
  "$(cache_counter 100000 lookup_cpu_ms_longest)" "$(cache_counter 1000 lookup_cpu_ms_longest)" \
  "$(cache_counter 100000 lookup_wait_ms_p999)" "$(cache_counter 1000 lookup_wait_ms_p999)" \
  "$(cache_counter 100000 lookups_blocked)" "$(cache_counter 100000 lookups)" "$(cache_counter 100000 lookup_blocked_ms_longest)" \
  "$(cache_counter 1000 lookups_blocked)" "$(cache_counter 1000 lookups)" "$(cache_counter 1000 lookup_blocked_ms_longest)"
printf 'cache open: tesmora %.0f ms %.1f MiB at 100000 entries (checked whole %.0f ms), %.0f ms %.1f MiB at 1000 (checked %.0f ms) (goal <= 300 ms and <= 150 MiB)\n' \
  "$(cache_counter 100000 open_ms)" "$(cache_counter 100000 open_peak_mib)" "$(cache_counter 100000 open_checked_ms)" \
  "$(cache_counter 1000 open_ms)" "$(cache_counter 1000 open_peak_mib)" "$(cache_counter 1000 open_checked_ms)"

# queue, import and screens
# An archive of 1,000 and of 100,000 items side by side, one run of each program with both
# sizes: the longest GUI-thread stall of an import (until the place names of the stored positions
# are in), a queue-model change while a batch runs, the longest frame of the queue list jumped
# through in 300 frames, removing one item with the list shown (the second shows what the first
# paid once), the dashboard's opening and its repaint after a refresh, and the heap per item with
# both screens open. Each cost should stay under its goal
# at 100,000 items, not only at 1,000. The wall times count the moments a shared machine gave the
# core to another process; the GUI thread's own CPU time is given beside them.
scale_import_json="$TESMORA_BENCH_DATA/scale-import.json"
bench_json "$scale_import_json" "$BENCH_BIN/tesmora_bench_Import" --benchmark_filter='^BM_ImportScale/'
scale_model_json="$TESMORA_BENCH_DATA/scale-model.json"
"$BENCH_BIN/tesmora_bench_QueueModel" --benchmark_filter='/(1000|100000)/' \
  --benchmark_out="$scale_model_json" --benchmark_out_format=json > /dev/null 2>&1
scale_list_json="$TESMORA_BENCH_DATA/scale-list.json"
"$BENCH_BIN/tesmora_bench_QueueList" --benchmark_filter='^BM_(QueueListScale|QueueListBulkChange|ArchiveMemory)/(1000|100000)/' \
  --benchmark_out="$scale_list_json" --benchmark_out_format=json > /dev/null 2>&1
scale_dash_json="$TESMORA_BENCH_DATA/scale-dashboard.json"
"$BENCH_BIN/tesmora_bench_Dashboard" --benchmark_filter='/(1000|100000)/' \
  --benchmark_out="$scale_dash_json" --benchmark_out_format=json > /dev/null 2>&1
scale_figure() { printf '%.*f' "$1" "$(counter "$2" "$3" "$4")"; }
printf 'scale import, longest GUI-thread stall: tesmora %s ms at 100000 files (GUI-thread CPU %s ms), %s ms at 1000 (CPU %s ms) (goal <= 50 ms)\n' \
  "$(scale_figure 0 "$scale_import_json" BM_ImportScale/100000 longest_stall_ms)" \
  "$(scale_figure 0 "$scale_import_json" BM_ImportScale/100000 longest_stall_cpu_ms)" \
  "$(scale_figure 0 "$scale_import_json" BM_ImportScale/1000 longest_stall_ms)" \
  "$(scale_figure 0 "$scale_import_json" BM_ImportScale/1000 longest_stall_cpu_ms)"
scale_large=$(counter "$scale_model_json" BM_QueueModelStatusChanges/100000 change_us_mean)
scale_small=$(counter "$scale_model_json" BM_QueueModelStatusChanges/1000 change_us_mean)
printf 'scale queue model, 50 changes/s: tesmora %.1f µs per change at 100000 items (longest %.0f µs), %.1f µs at 1000, 100000/1000 %s (goal <= 20 µs)\n' \
  "$scale_large" "$(counter "$scale_model_json" BM_QueueModelStatusChanges/100000 change_us_longest)" "$scale_small" \
  "$(ratio "$scale_large" "$scale_small")"
printf 'scale queue list, longest frame: tesmora %s ms at 100000 items (GUI-thread CPU %s ms), %s ms at 1000 (CPU %s ms) (goal <= 16 ms)\n' \
  "$(scale_figure 1 "$scale_list_json" BM_QueueListScale/100000 frame_ms_longest)" \
  "$(scale_figure 1 "$scale_list_json" BM_QueueListScale/100000 frame_cpu_ms_longest)" \
  "$(scale_figure 1 "$scale_list_json" BM_QueueListScale/1000 frame_ms_longest)" \
  "$(scale_figure 1 "$scale_list_json" BM_QueueListScale/1000 frame_cpu_ms_longest)"
printf 'scale queue list, one item removed: tesmora %s ms at 100000 items (the next %s ms), %s ms at 1000 (the next %s ms), GUI-thread CPU (goal <= 16 ms)\n' \
  "$(scale_figure 1 "$scale_list_json" BM_QueueListBulkChange/100000 remove_one_ms)" \
  "$(scale_figure 1 "$scale_list_json" BM_QueueListBulkChange/100000 remove_next_ms)" \
  "$(scale_figure 1 "$scale_list_json" BM_QueueListBulkChange/1000 remove_one_ms)" \
  "$(scale_figure 1 "$scale_list_json" BM_QueueListBulkChange/1000 remove_next_ms)"
printf 'scale dashboard open: tesmora %s ms at 100000 items (built %s ms, first paint %s ms), %s ms at 1000 (goal <= 300 ms)\n' \
  "$(scale_figure 0 "$scale_dash_json" BM_DashboardOpen/100000 open_ms)" \
  "$(scale_figure 0 "$scale_dash_json" BM_DashboardOpen/100000 build_ms)" \
  "$(scale_figure 0 "$scale_dash_json" BM_DashboardOpen/100000 paint_ms)" \
  "$(scale_figure 0 "$scale_dash_json" BM_DashboardOpen/1000 open_ms)"
printf 'scale dashboard repaint after a refresh: tesmora %s ms at 100000 items (GUI-thread CPU %s ms; refresh %s ms), %s ms at 1000 (CPU %s ms) (goal <= 16 ms)\n' \
  "$(scale_figure 1 "$scale_dash_json" BM_DashboardChanges/100000 repaint_ms_mean)" \
  "$(scale_figure 1 "$scale_dash_json" BM_DashboardChanges/100000 repaint_cpu_ms_mean)" \
  "$(scale_figure 1 "$scale_dash_json" BM_DashboardChanges/100000 refresh_ms_mean)" \
  "$(scale_figure 1 "$scale_dash_json" BM_DashboardChanges/1000 repaint_ms_mean)" \
  "$(scale_figure 1 "$scale_dash_json" BM_DashboardChanges/1000 repaint_cpu_ms_mean)"
printf 'scale memory with the queue list and the dashboard open: tesmora %s bytes per item at 100000 items (engine %s, screens %s), %s at 1000 (goal <= 1536)\n' \
  "$(scale_figure 0 "$scale_list_json" BM_ArchiveMemory/100000 bytes_per_item)" \
  "$(scale_figure 0 "$scale_list_json" BM_ArchiveMemory/100000 engine_bytes_per_item)" \
  "$(scale_figure 0 "$scale_list_json" BM_ArchiveMemory/100000 screens_bytes_per_item)" \
  "$(scale_figure 0 "$scale_list_json" BM_ArchiveMemory/1000 bytes_per_item)"
