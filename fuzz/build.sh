#!/bin/sh
# Builds the filter fuzzer with clang, AddressSanitizer and UndefinedBehaviorSanitizer.
# Not part of the CMake build. Run:
#   fuzz/build.sh && ./fuzz/out/filter_fuzz -max_total_time=600 -timeout=10 -rss_limit_mb=2048 fuzz/out/corpus
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/fuzz/out"
mkdir -p "$out/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root" -o "$out/filter_fuzz" \
  "$root/fuzz/filter_fuzz.cpp" \
  "$root/foundation/models/filter_language.cpp" \
  "$root/foundation/text/sql_literals.cpp" \
  "$root/foundation/models/reflection.cpp" \
  "$root/foundation/models/model_base.cpp" \
  "$root/foundation/models/model_info.cpp" \
  "$root/foundation/database/field_types.cpp" \
  "$root/foundation/process/server_config.cpp" \
  "$root/platform/core/datetime.cpp" \
  "$root/platform/core/value.cpp"
echo "built $out/filter_fuzz"
