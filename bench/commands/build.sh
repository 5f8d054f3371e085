# Sourced by the bridge benchmarks' run scripts: builds the program and the
# bare program into $PELMORA_BENCH_BUILD (default build/bench) and sets
# BENCH_PROGRAM and BENCH_BARE.
bench_build() {
  local build="${PELMORA_BENCH_BUILD:-$repo/build/bench}"
  mkdir -p "$build"
  # Test flavour: the harness drives the program through WebDriver.
  cmake -S "$repo" -B "$build" -DPELMORA_FLAVOUR=test -DCMAKE_BUILD_TYPE=Release >"$build/bench-configure.log" 2>&1 \
    || { cat "$build/bench-configure.log" >&2; return 1; }
  cmake --build "$build" -j"$(nproc)" --target pelmora bench_bare_bridge >"$build/bench-build.log" 2>&1 \
    || { tail -50 "$build/bench-build.log" >&2; return 1; }
  BENCH_PROGRAM="$build/pelmora"
  BENCH_BARE="$build/bench/bench_bare_bridge"
}
