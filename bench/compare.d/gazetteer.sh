# The offline gazetteer's hit rates on bench/data/gazetteer-places.tsv (no peer: the online
# geocoder is what it stands in for) and on the sights of bench/data/gazetteer-sights.tsv, with
# the read time, the memory the read list takes and the size of the shipped file; the share of
# positions inside a border (bench/data/border-sample.dat) named in another country, and of small
# towns named near their point. The misses follow, one per line.
gazetteer_json="$TESMORA_BENCH_DATA/gazetteer.json"
gazetteer_misses="$TESMORA_BENCH_DATA/gazetteer-misses.txt"
"$BENCH_BIN/tesmora_bench_Gazetteer" --benchmark_filter='BM_(HitRates|SightRates|BorderRates|TownRates|ReadBuiltInList|Reverse)' \
  --benchmark_format=json > "$gazetteer_json" 2> "$gazetteer_misses"
gazetteer_value() { printf "%.${3:-1}f" "$(counter "$gazetteer_json" "$1" "$2")"; }
echo "gazetteer $(gazetteer_value BM_HitRates forward_rows 0) places:" \
  "forward $(gazetteer_value BM_HitRates forward_pct)% within 25 km (goal >= 97)," \
  "reverse $(gazetteer_value BM_HitRates reverse_pct)% of $(gazetteer_value BM_HitRates reverse_rows 0)" \
  "positions naming the place and country (goal >= 98);" \
  "read $(gazetteer_value BM_ReadBuiltInList real_time 0) ms, $(gazetteer_value BM_ReadBuiltInList resident_MiB) MiB," \
  "file $(gazetteer_value BM_ReadBuiltInList compressed_MiB 2) MiB"
echo "gazetteer $(gazetteer_value BM_SightRates sight_rows 0) sights:" \
  "$(gazetteer_value BM_SightRates sight_pct)% named with their city and country (goal >= 97)," \
  "$(gazetteer_value BM_SightRates held_pct)% of the $(gazetteer_value BM_SightRates held_rows 0) kept out of tuning;" \
  "reverse look-up $(gazetteer_value BM_Reverse real_time 1) µs anywhere, $(gazetteer_value BM_ReverseNearCities real_time 1) µs near cities (goal < 1000)"
echo "gazetteer $(gazetteer_value BM_BorderRates border_rows 0) positions >= 2 km inside a border (OpenStreetMap's):" \
  "$(gazetteer_value BM_BorderRates border_wrong_pct 3)% named in another country (goal <= 0.05;" \
  "$(gazetteer_value BM_BorderRates border_wrong_before_pct 3)% with the countries' borders left out)," \
  "$(gazetteer_value BM_BorderRates border_country_pct 3)% named by their country alone;" \
  "$(gazetteer_value BM_TownRates town_pct 2)% of $(gazetteer_value BM_TownRates town_rows 0) small towns named 1 km from their point (goal >= 95)"
sed -n 's/^miss: /  gazetteer miss: /p' "$gazetteer_misses"
