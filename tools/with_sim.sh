# Sourced by the scripts beside it: builds the release tree, makes a
# scratch folder $scratch holding a copy of zapline, and starts the
# simulator on $address in the background; all of it is undone on exit.
#   start_sim ADDRESS SECONDS [simulator options...]
start_sim() {
  address=$1
  seconds=$2
  shift 2
  # The first build takes minutes: its progress lines show that it moves.
  echo "== building zapline and zapline-sim (build/release)"
  cmake --preset release >/dev/null
  cmake --build --preset release -j 2 --target zapline zapline-sim
  scratch=$(mktemp -d)
  sim=
  trap stop_sim EXIT INT TERM
  cp build/release/zapline "$scratch/"
  build/release/tools/zapline-sim --address "$address" --seconds "$seconds" \
    --ready-file "$scratch/ready" "$@" &
  sim=$!
  tries=0
  until [ -f "$scratch/ready" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || { echo "the simulator did not start" >&2; exit 1; }
    sleep 0.05
  done
}

stop_sim() {
  if [ -n "$sim" ]; then
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true  # ended by the signal just sent
  fi
  rm -rf "$scratch"
}
