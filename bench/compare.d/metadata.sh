# Writing a date and a position into 1,000 JPEG and 200 HEIC copies: files per second of our
# writer (to new files, and overwriting the originals with a sync) against exiv2 (one batch
# call, and one call per file) and exiftool (one process), all in one benchmark run. Peak memory:
# each tool once more as its own process over fresh copies.
metadata_json="$TESMORA_BENCH_DATA/metadata.json"
metadata_bin="$BENCH_BIN/tesmora_bench_MetadataWriter"
bench_json "$metadata_json" "$metadata_bin" --benchmark_filter='^BM_(Jpeg|Heic).*(Writer|Batch|PerFile)'
metadata_copies="$TESMORA_BENCH_DATA/metadata-copies"
# Peak MiB of one tool over the copies of one format: "ours" or a peer's name.
metadata_peak() {
  local tool="$1" dir="$metadata_copies/$2" command=()
  "$metadata_bin" --make-copies "$metadata_copies"
  if [ "$tool" = ours ]; then
    command=("$metadata_bin" --write-copies "$dir")
  else
    mapfile -d '' command < <("$metadata_bin" --peer-command "$tool" "$dir")
  fi
  measure -n 1 "${command[@]}" | cut -d' ' -f2
}
speed() { printf '%.0f' "$(counter "$metadata_json" "BM_$1" items_per_second)"; }
ours_jpeg_mib=$(metadata_peak ours jpeg)
exiv2_mib=$(metadata_peak exiv2 jpeg)
exiftool_jpeg_mib=$(metadata_peak exiftool jpeg)
for mode in NewFile InPlace; do
  label="new files"
  [ "$mode" = InPlace ] && label="in place, synced"
  ours=$(speed "JpegOurWriter$mode")
  for peer in "ExiftoolBatch exiftool $exiftool_jpeg_mib 10" "Exiv2Batch exiv2-batch $exiv2_mib 1" \
    "Exiv2PerFile exiv2-per-file $exiv2_mib 1"; do
    read -r bench name mib goal <<< "$peer"
    theirs=$(speed "Jpeg$bench")
    echo "metadata 1000 JPEG, $label: tesmora $ours files/s ${ours_jpeg_mib} MiB, $name $theirs files/s ${mib} MiB, tesmora/$name $(ratio "$ours" "$theirs") (goal >= $goal)"
  done
done
ours_heic_mib=$(metadata_peak ours heic)
exiftool_heic_mib=$(metadata_peak exiftool heic)
theirs=$(speed HeicExiftoolBatch)
for mode in NewFile InPlace; do
  label="new files"
  [ "$mode" = InPlace ] && label="in place, synced"
  ours=$(speed "HeicOurWriter$mode")
  # Time per file, ours over exiftool's: exiftool's speed over ours.
  echo "metadata 200 HEIC, $label: tesmora $ours files/s ${ours_heic_mib} MiB, exiftool $theirs files/s ${exiftool_heic_mib} MiB, time tesmora/exiftool $(ratio "$theirs" "$ours") (goal <= 1.2)"
done
