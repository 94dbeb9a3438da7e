# Importing a tree of 10,000 small JPEGs (2,000 with a position) plus 1 GiB of larger files: our
# import (best of three) against sha256sum plus exiftool reading the positions over the same tree,
# both run by the benchmark after the imports, and the longest stall of the GUI thread. Peak
# memory: ours from the benchmark's process, exiftool's (the larger peer) as its own process.
import_json="$TESMORA_BENCH_DATA/import.json"
bench_json "$import_json" "$BENCH_BIN/tesmora_bench_Import" --benchmark_filter=BM_ImportFolderTree
import_tree="${TMPDIR:-/tmp}/tesmora-import-bench"
read -r _ exiftool_mib < <(measure -n 1 exiftool -n -GPSLatitude -GPSLongitude -r "$import_tree")
import_counter() { counter "$import_json" BM_ImportFolderTree "$1"; }
read -r files ours ours_mib peers stall < <(python3 -c \
  "import sys; print('%d %.2f %.1f %.2f %.0f' % tuple(float(a) for a in sys.argv[1:]))" \
  "$(import_counter files)" "$(import_counter import_s)" "$(import_counter peak_mib)" \
  "$(import_counter peers_s)" "$(import_counter longest_stall_ms)")
echo "import $files files: tesmora $ours s ${ours_mib} MiB, sha256sum+exiftool $peers s (exiftool ${exiftool_mib} MiB), (sha256sum+exiftool)/tesmora $(ratio "$peers" "$ours") (goal > 1)"
echo "import $files files: longest GUI-thread stall ${stall} ms (goal <= 100)"
