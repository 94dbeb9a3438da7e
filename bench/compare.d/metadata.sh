# Writing a date and a position into 1,000 JPEG and 200 HEIC copies: files per second of our
# writer (to new files, and overwriting the originals with a sync) against exiftool writing the
# same tags in one process, all in one benchmark run. Peak memory: each tool once more as its
# own process over fresh copies. Then exiftool's path (200 JPEGs with XMP and IPTC, whose EXIF
# our edit writes and the rest exiftool): ms a file of our writer, of the two commands it sends
# the kept-open exiftool (the write of the IPTC and XMP, and the reading of what was written), and
# of exiftool alone writing every tag.
metadata_json="$TESMORA_BENCH_DATA/metadata.json"
metadata_bin="$BENCH_BIN/tesmora_bench_MetadataWriter"
bench_json "$metadata_json" "$metadata_bin" --benchmark_filter='^BM_(Jpeg|Heic|XmpJpeg).*(Writer|Batch|SessionWrite|ReadBack)'
metadata_copies="$TESMORA_BENCH_DATA/metadata-copies"
# Peak MiB of one tool over the copies of one format: "ours" or "exiftool".
metadata_peak() {
  local tool="$1" dir="$metadata_copies/$2" command=()
  "$metadata_bin" --make-copies "$metadata_copies"
  if [ "$tool" = ours ]; then
    command=("$metadata_bin" --write-copies "$dir")
  else
    mapfile -d '' command < <("$metadata_bin" --peer-command "$dir")
  fi
  measure -n 1 "${command[@]}" | cut -d' ' -f2
}
speed() { printf '%.0f' "$(counter "$metadata_json" "BM_$1" items_per_second)"; }
for format in Jpeg Heic; do
  if [ "$format" = Jpeg ]; then
    label="1000 JPEG" dir=jpeg
  else
    label="200 HEIC" dir=heic
  fi
  ours_mib=$(metadata_peak ours "$dir")
  exiftool_mib=$(metadata_peak exiftool "$dir")
  theirs=$(speed "${format}ExiftoolBatch")
  for mode in NewFile InPlace; do
    where="new files"
    [ "$mode" = InPlace ] && where="in place, synced"
    ours=$(speed "${format}OurWriter$mode")
    figures="tesmora $ours files/s ${ours_mib} MiB, exiftool $theirs files/s ${exiftool_mib} MiB"
    if [ "$format" = Jpeg ]; then
      echo "metadata $label, $where: $figures, tesmora/exiftool $(ratio "$ours" "$theirs") (goal >= 1)"
    else
      # Time per file, ours over exiftool's: exiftool's speed over ours.
      echo "metadata $label, $where: $figures, time tesmora/exiftool $(ratio "$theirs" "$ours") (goal <= 1.2)"
    fi
  done
done
# Milliseconds a file.
ms() { python3 -c "import sys; print('%.1f' % (1000 / float(sys.argv[1])))" "$(counter "$metadata_json" "BM_$1" items_per_second)"; }
ours=$(ms XmpJpegOurWriterNewFile)
theirs=$(ms XmpJpegExiftoolBatch)
echo "metadata 200 JPEG with XMP and IPTC (exiftool's path), new files: tesmora $ours ms a file" \
  "(exiftool's write of the IPTC and XMP in the session $(ms XmpJpegSessionWrite) ms, its reading of the output $(ms XmpJpegReadBack) ms)," \
  "exiftool $theirs ms a file, time tesmora/exiftool $(ratio "$ours" "$theirs") (goal <= 2)"
