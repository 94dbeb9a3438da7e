# Downscale to 2048 px (JPEG, quality 95) of a 24 MP JPEG and a 12 MP HEIC: each tool as its own
# process on the same file, best of three, with its peak memory.
"$BENCH_BIN/tesmora_bench_ImageResizer" --make-files small
images="$TESMORA_BENCH_DATA/images"
out="$TESMORA_BENCH_DATA/out"
mkdir -p "$out"
for file in photo24mp.jpg photo12mp.heic; do
  read -r ours_ms ours_mib < <(measure "$BENCH_BIN/tesmora_bench_ImageResizer" --resize-once "$images/$file")
  read -r vips_ms vips_mib < <(measure vipsthumbnail "$images/$file" -s 2048 -o "$out/vips.jpg[Q=95,strip]")
  read -r im_ms im_mib < <(measure /usr/bin/convert-im6.q16 "$images/$file" -resize 2048x2048 -quality 95 -strip "$out/im.jpg")
  ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }
  echo "downscale $file: tesmora ${ours_ms} ms ${ours_mib} MiB, vipsthumbnail ${vips_ms} ms ${vips_mib} MiB, tesmora/vipsthumbnail $(ratio "$ours_ms" "$vips_ms") (goal <= 1.5)"
  echo "downscale $file: tesmora ${ours_ms} ms ${ours_mib} MiB, ImageMagick ${im_ms} ms ${im_mib} MiB, tesmora/ImageMagick $(ratio "$ours_ms" "$im_ms") (goal < 1)"
done
