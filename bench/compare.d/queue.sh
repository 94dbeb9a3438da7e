# The queue model while a batch runs: 50 status changes a second into a queue of 100 and of
# 10,000 items. The ideal is a change that costs the same in any queue (ratio 1).
queue_json="$TESMORA_BENCH_DATA/queue.json"
"$BENCH_BIN/tesmora_bench_QueueModel" --benchmark_filter='/(100|10000)/' --benchmark_out="$queue_json" --benchmark_out_format=json > /dev/null 2>&1
queue_counter() { counter "$queue_json" "BM_QueueModelStatusChanges/$1" "$2"; }
small=$(queue_counter 100 change_us_mean)
large=$(queue_counter 10000 change_us_mean)
printf 'queue model, 50 changes/s: tesmora %.1f µs per change at 10000 items (longest %.0f µs), %.1f µs at 100, 10000/100 %s (ideal 1.00)\n' \
  "$large" "$(queue_counter 10000 change_us_longest)" "$small" "$(ratio "$large" "$small")"
printf 'queue model memory: %.0f bytes per item at 10000 items, %.0f at 100 (engine record and model copy)\n' \
  "$(queue_counter 10000 bytes_per_item)" "$(queue_counter 100 bytes_per_item)"
# The queue list on screen: scrolled end to end, half a screen a frame, while 50 status changes
# a second arrive. A frame and a change should cost the same in any queue (ratio 1).
list_json="$TESMORA_BENCH_DATA/queue-list.json"
"$BENCH_BIN/tesmora_bench_QueueList" --benchmark_filter='^BM_QueueList(Scroll|BulkChange)/(100|10000)/' --benchmark_out="$list_json" --benchmark_out_format=json > /dev/null 2>&1
list_counter() { counter "$list_json" "BM_QueueListScroll/$1" "$2"; }
large_frame=$(list_counter 10000 frame_ms_longest)
small_frame=$(list_counter 100 frame_ms_longest)
printf 'queue list scroll: tesmora longest frame %.1f ms at 10000 items (%.0f frames, mean %.2f ms), %.1f ms at 100, 10000/100 %s (goal <= 16 ms)\n' \
  "$large_frame" "$(list_counter 10000 frames)" "$(list_counter 10000 frame_ms_mean)" "$small_frame" "$(ratio "$large_frame" "$small_frame")"
# The same frames in the GUI thread's own CPU time: on a shared machine a frame's wall time also
# counts the moments the scheduler gave the core to another process.
printf 'queue list scroll, GUI-thread CPU: longest frame %.1f ms at 10000 items, %.1f ms at 100 (goal <= 16 ms)\n' \
  "$(list_counter 10000 frame_cpu_ms_longest)" "$(list_counter 100 frame_cpu_ms_longest)"
large_change=$(list_counter 10000 change_us_mean)
small_change=$(list_counter 100 change_us_mean)
printf 'queue list, 50 changes/s: tesmora %.1f µs per change at 10000 items (longest %.0f µs), %.1f µs at 100, 10000/100 %s (ideal 1.00)\n' \
  "$large_change" "$(list_counter 10000 change_us_longest)" "$small_change" "$(ratio "$large_change" "$small_change")"
printf 'queue list memory: %.0f bytes per item at 10000 items, %.0f at 100 (model copy, heights, %.0f row widgets shared)\n' \
  "$(list_counter 10000 bytes_per_item)" "$(list_counter 100 bytes_per_item)" "$(list_counter 10000 row_widgets)"
# Queue-wide changes with the list shown: every waiting item fails at once (each row taller by
# its error text), then one item is removed (goal: well under the 100 ms a stall may take).
bulk_counter() { counter "$list_json" "BM_QueueListBulkChange/$1" "$2"; }
printf 'queue list, every waiting item failing at once: tesmora %.1f ms at 10000 items, %.1f ms at 100; one removed: %.1f ms, %.1f ms (goal <= 100 ms)\n' \
  "$(bulk_counter 10000 fail_all_ms)" "$(bulk_counter 100 fail_all_ms)" "$(bulk_counter 10000 remove_one_ms)" "$(bulk_counter 100 remove_one_ms)"
# The dashboard over the queue: built and shown, then shown while 50 changes a second arrive
# (status and position, alternately). A change should cost the same in any queue (ratio 1); the
# coalesced refresh, one per 150 ms, scans the whole queue.
dash_json="$TESMORA_BENCH_DATA/dashboard.json"
"$BENCH_BIN/tesmora_bench_Dashboard" --benchmark_filter='/(100|10000)/' --benchmark_out="$dash_json" --benchmark_out_format=json > /dev/null 2>&1
dash_counter() { counter "$dash_json" "$1" "$2"; }
printf 'dashboard open: tesmora %.0f ms at 10000 items (built %.0f ms, first paint %.0f ms), %.0f ms at 100\n' \
  "$(dash_counter BM_DashboardOpen/10000 open_ms)" "$(dash_counter BM_DashboardOpen/10000 build_ms)" \
  "$(dash_counter BM_DashboardOpen/10000 paint_ms)" "$(dash_counter BM_DashboardOpen/100 open_ms)"
large_dash=$(dash_counter BM_DashboardChanges/10000 change_us_mean)
small_dash=$(dash_counter BM_DashboardChanges/100 change_us_mean)
printf 'dashboard shown, 50 changes/s: tesmora %.1f µs per change at 10000 items (longest %.0f µs), %.1f µs at 100, 10000/100 %s (ideal 1.00)\n' \
  "$large_dash" "$(dash_counter BM_DashboardChanges/10000 change_us_longest)" "$small_dash" "$(ratio "$large_dash" "$small_dash")"
printf 'dashboard refresh every 150 ms: tesmora %.1f ms at 10000 items (longest %.1f ms), %.1f ms at 100; repaint after it %.0f ms at 10000, %.0f ms at 100\n' \
  "$(dash_counter BM_DashboardChanges/10000 refresh_ms_mean)" "$(dash_counter BM_DashboardChanges/10000 refresh_ms_longest)" \
  "$(dash_counter BM_DashboardChanges/100 refresh_ms_mean)" "$(dash_counter BM_DashboardChanges/10000 repaint_ms_mean)" \
  "$(dash_counter BM_DashboardChanges/100 repaint_ms_mean)"
