# The largest pictures the import meets, beside a 24 MP file of the same format: the 2048-px
# upload and the queue row's thumbnail (200 px), each as its own process with its peak memory
# (best of two runs), and vipsthumbnail's 2048-px upload of the same file.
# Goal: every peak below 600 MiB. Making the files the first time takes a few minutes.
"$BENCH_BIN/tesmora_bench_ImageResizer" --make-files
images="$TESMORA_BENCH_DATA/images"
out="$TESMORA_BENCH_DATA/out"
mkdir -p "$out"
# "failed -" when the tool gives no picture (the upload would then send the file whole).
attempt() { measure -n 2 "$@" 2>/dev/null || echo "failed -"; }
figures() { if [ "$1" = failed ]; then echo "no picture"; else echo "$1 ms $2 MiB"; fi; }
for pair in page16383x12000.webp:photo24mp.webp scan250mp.png:photo24mp.png scan96mp-48bit.png:photo24mp.png \
            scan250mp-adam7.png:photo24mp.png scan250mp.jpg:photo24mp.jpg phone48mp.heic:photo12mp.heic; do
  large="${pair%%:*}"
  small="${pair##*:}"
  for operation in resize thumbnail; do
    read -r big_ms big_mib < <(attempt "$BENCH_BIN/tesmora_bench_ImageResizer" "--$operation-once" "$images/$large")
    read -r small_ms small_mib < <(attempt "$BENCH_BIN/tesmora_bench_ImageResizer" "--$operation-once" "$images/$small")
    label=$([ "$operation" = resize ] && echo "upload 2048 px" || echo "thumbnail 200 px")
    if [ "$operation" = resize ]; then
      read -r vips_ms vips_mib < <(attempt vipsthumbnail "$images/$large" -s 2048 -o "$out/vips.jpg[Q=95,strip]")
      echo "$label $large: tesmora $(figures "$big_ms" "$big_mib"), vipsthumbnail $(figures "$vips_ms" "$vips_mib"), tesmora/vipsthumbnail $([ "$big_ms" = failed ] && echo - || ratio "$big_ms" "$vips_ms"); on $small $(figures "$small_ms" "$small_mib") (goal: peak < 600 MiB)"
    else
      echo "$label $large: tesmora $(figures "$big_ms" "$big_mib"); on $small $(figures "$small_ms" "$small_mib") (goal: peak < 600 MiB)"
    fi
  done
done
