# Sourced by the scripts beside it: builds the release tree, makes a
# scratch folder $scratch holding a copy of zapline, and starts the
# simulator on $address in the background; all of it is undone on exit.
#   start_sim ADDRESS SECONDS [simulator options...]
#   start_another_sim ADDRESS SECONDS [simulator options...]   (after start_sim)
start_sim() {
  address=$1
  seconds=$2
  shift 2
  # The first build takes minutes: its progress lines show that it moves.
  echo "== building zapline and zapline-sim (build/release)"
  cmake --preset release >/dev/null
  cmake --build --preset release --target zapline zapline-sim
  scratch=$(mktemp -d)
  sims=
  trap stop_sim EXIT INT TERM
  cp build/release/zapline "$scratch/"
  start_another_sim "$address" "$seconds" "$@"
}

# A simulator more, on another address, stopped with the first.
start_another_sim() {
  sim_address=$1
  sim_seconds=$2
  shift 2
  ready="$scratch/ready-$sim_address"
  build/release/tools/zapline-sim --address "$sim_address" --seconds "$sim_seconds" \
    --ready-file "$ready" "$@" &
  sims="$sims $!"
  tries=0
  until [ -f "$ready" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || { echo "the simulator on $sim_address did not start" >&2; exit 1; }
    sleep 0.05
  done
}

stop_sim() {
  for sim in $sims; do
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true  # ended by the signal just sent
  done
  rm -rf "$scratch"
}
