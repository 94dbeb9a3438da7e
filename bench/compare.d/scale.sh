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
# counts the moments the scheduler gave the core to another process.
# and a call that blocked (gave its core up: a lock or a sleep) is told apart from one preempted.
printf 'cache look-up while a store runs, caller CPU: longest %.2f ms at 100000 entries, %.2f ms at 1000; 99.9th percentile wait %.2f ms, %.2f ms; blocked %.0f of %.0f calls (longest %.2f ms), %.0f of %.0f (%.2f ms) (goal <= 5 ms)\n' \
  "$(cache_counter 100000 lookup_cpu_ms_longest)" "$(cache_counter 1000 lookup_cpu_ms_longest)" \
  "$(cache_counter 100000 lookup_wait_ms_p999)" "$(cache_counter 1000 lookup_wait_ms_p999)" \
  "$(cache_counter 100000 lookups_blocked)" "$(cache_counter 100000 lookups)" "$(cache_counter 100000 lookup_blocked_ms_longest)" \
  "$(cache_counter 1000 lookups_blocked)" "$(cache_counter 1000 lookups)" "$(cache_counter 1000 lookup_blocked_ms_longest)"
printf 'cache open: tesmora %.0f ms %.1f MiB at 100000 entries (checked whole %.0f ms), %.0f ms %.1f MiB at 1000 (checked %.0f ms) (goal <= 300 ms and <= 150 MiB)\n' \
  "$(cache_counter 100000 open_ms)" "$(cache_counter 100000 open_peak_mib)" "$(cache_counter 100000 open_checked_ms)" \
  "$(cache_counter 1000 open_ms)" "$(cache_counter 1000 open_peak_mib)" "$(cache_counter 1000 open_checked_ms)"
