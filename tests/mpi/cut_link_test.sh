#!/bin/bash
# A job of two processes on two "machines" (network namespaces joined by a
# veth pair, the second reached through a remote shell that enters its
# namespace) whose link is cut in the middle of training. With Open MPI's
# keepalive of its daemons' connections shorter than the watchdog, Open MPI
# notices the cut itself and the whole job ends within the keepalive's
# bound: the ranks, mpirun and the remote daemon, with a failing status and
# no weights file.
#
# usage: cut_link_test.sh MPIRUN CORVANE_MPI
# Exits 77 (skipped) where namespaces cannot be made (not root, no ip, no
# veth in the kernel).
set -u
mpirun=$1 program=$2
command -v ip >/dev/null || { echo "skipped: no ip command"; exit 77; }
[ "$(id -u)" = 0 ] || { echo "skipped: making network namespaces needs root"; exit 77; }
a=cvcut$$a b=cvcut$$b
work=$(mktemp -d)
cleanup() {
  for ns in "$b" "$a"; do
    for p in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$p" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
if ! { ip netns add "$a" && ip netns add "$b" && ip link add "${a}v" type veth peer name "${b}v" &&
       ip link set "${a}v" netns "$a" && ip link set "${b}v" netns "$b"; } 2>"$work/netns.err"; then
  echo "skipped: cannot make network namespaces: $(head -1 "$work/netns.err")"
  exit 77
fi
ip -n "$a" addr add 10.213.0.1/24 dev "${a}v" && ip -n "$b" addr add 10.213.0.2/24 dev "${b}v" &&
  ip -n "$a" link set "${a}v" up && ip -n "$b" link set "${b}v" up &&
  ip -n "$a" link set lo up && ip -n "$b" link set lo up || exit 1

cat >"$work/rsh" <<RSH
#!/bin/sh
host=\$1; shift
case "\$host" in 10.213.0.1) ns=$a;; 10.213.0.2) ns=$b;; *) exit 1;; esac
exec ip netns exec "\$ns" /bin/sh -c "\$*"
RSH
chmod +x "$work/rsh"
printf '10.213.0.1 slots=1\n10.213.0.2 slots=1\n' >"$work/hosts"
awk 'BEGIN { srand(3); for (r = 0; r < 20000; r++) { c = 1 + int(rand() * 4); s = "";
       for (f = 0; f < 20; f++) s = s sprintf("%.3f,", rand() + c * 0.1); print s c } }' >"$work/t.data"

# Keepalive after 2 s without traffic, then 2 probes 1 s apart: the cut is
# noticed within 4 s, long before the watchdog's 60.
bound=4 slack=4
cd "$work"
CORVANE_MPI_TIMEOUT=60 ip netns exec "$a" "$mpirun" --hostfile hosts -np 2 --mca plm_rsh_agent "$work/rsh" \
  --mca oob_tcp_if_include 10.213.0.0/24 --mca btl_tcp_if_include 10.213.0.0/24 --mca btl tcp,self \
  --mca oob_tcp_keepalive_time 2 --mca oob_tcp_keepalive_intvl 1 --mca oob_tcp_keepalive_probes 2 \
  -x OPENBLAS_NUM_THREADS=1 -x CORVANE_MPI_TIMEOUT "$program" t 64 100000 0.05 0 1 2 64 >run.out 2>&1 &
job=$!
# Training has begun once the first epoch is reported.
for _ in $(seq 1 300); do grep -q "Average error after iteration 1" run.out && break; sleep 0.1; done
grep -q "Average error after iteration 1" run.out || { echo "the job did not start:"; cat run.out; exit 1; }
ip -n "$b" link set "${b}v" down
cut=$(date +%s%N)
ended=""
for _ in $(seq 1 $(( (bound + slack) * 20 ))); do
  if ! kill -0 "$job" 2>/dev/null && [ -z "$(ip netns pids "$b")" ] && [ -z "$(ip netns pids "$a")" ]; then
    ended=$(( ($(date +%s%N) - cut) / 1000000 )); break
  fi
  sleep 0.05
done
if [ -z "$ended" ]; then
  echo "FAIL: $((bound + slack)) s after the cut the job still runs (mpirun $(kill -0 "$job" 2>/dev/null && echo alive || echo ended); remote processes: $(ip netns pids "$b" | wc -l))"
  exit 1
fi
wait "$job"; status=$?
echo "the job ended whole ${ended} ms after the cut, mpirun's status $status"
[ "$status" != 0 ] || { echo "FAIL: mpirun reported success"; exit 1; }
[ ! -e t.wts ] || { echo "FAIL: a weights file was written"; exit 1; }
