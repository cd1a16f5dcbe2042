#!/usr/bin/env bash
# Runs README's recipe for many machines ("Batch use with GNU parallel", the blocks marked
# "parallel-check"), read out of README and run as printed, against two workers made on this
# machine: two ssh servers on 127.0.0.1, each on its own port with a host key made for the run,
# each letting in one user of its own (made for the run, removed after it) whose home holds
# that machine's program (cmake --install), models, state and journals. Checks:
#   - the set-up block readies each worker on its own (Debian's yt-dlp as the downloader, from a
#     server on 127.0.0.1; small generated models named by SORAFUMI_MODEL and
#     SORAFUMI_VAD_MODEL);
#   - every input (files, and a link to a recording on that server, which is not copied) has
#     exactly one document on the controller, with the expected lines, and the documents are
#     placed where a run there puts them, under the names it chooses: two
#     inputs of one name in two folders keep both, two of one name in one folder get "_2", a
#     document another input made before the batch stays as it was;
#   - one worker is stopped (its server, and every process of its user) while a job runs there,
#     and that job finishes on the other one; workers keep no copies of finished jobs;
#   - the batch block run again redoes nothing: no job starts and no document changes.
# Workers hold jobs at gates (their ffmpeg waits for a file), so that what runs where does not
# depend on timing. Needs root (it makes the users; it asks sudo otherwise) and a build with its
# fixtures (./test.sh).
# Everything it starts is stopped when it ends.
#   scripts/parallel-check.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(cd "${1:-build}" && pwd)
started=$SECONDS

if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "parallel-check.sh makes two users: run it as root" >&2; exit 2; }
  exec sudo "$0" "$@"
fi
./scripts/install-deps.sh --batch
fixtures=$build/fixtures
[[ -x $build/sorafumi && -x $build/tests/make_test_model && -f $fixtures/speech_ja.wav ]] || {
  echo "no build with its fixtures in $build: run ./test.sh first" >&2
  exit 2
}

source "$root/scripts/lib/checks.sh"
# What the run starts goes when it ends, however it ends: the servers, the workers' users with
# whatever they still run, the work folder.
daemons=() users=()
stop_all() {
  local pid user
  for pid in "${daemons[@]+"${daemons[@]}"}"; do kill "$pid" 2>/dev/null || true; done
  for user in "${users[@]+"${users[@]}"}"; do
    kill_user "$user"
    userdel "$user" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 1' INT TERM HUP
# kill_user USER: every process of USER, one by one by its id.
kill_user() {
  local pid
  for pid in $(pgrep -u "$1" || true); do kill -KILL "$pid" 2>/dev/null || true; done
}
# await WHAT SECONDS CONDITION...: until CONDITION holds; the limit only guards against a hang.
await() {
  local what=$1 limit=$(($2 * 10)) i
  shift 2
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  echo "gave up waiting for $what" >&2
  return 1
}

# The recipe, as README prints it: the indented block after a marker, without its indent.
recipe() {
  awk -v marker="<!-- parallel-check: $1 -->" '
    $0 == marker { found = 1; next }
    found && /^    / { print substr($0, 5); inside = 1; next }
    found && inside { exit }' README.md
}
setup_block=$(recipe set-up)
batch_block=$(recipe batch)
[[ -n $setup_block && -n $batch_block ]] || { echo "README has no recipe blocks" >&2; exit 2; }

chmod 755 "$work"
mkdir -p /run/sshd # the servers' privilege separation needs it, as the package's service makes it
mkdir -m 700 "$work/keys"
ssh-keygen -q -t ed25519 -N '' -f "$work/keys/controller"

# A release area for the downloader (Debian's yt-dlp) and a recording to link to, both on a
# server on 127.0.0.1, and a model that says one line in every window.
release=$work/release/releases/latest/download
mkdir -p "$release"
cp /usr/bin/yt-dlp "$release/yt-dlp_linux"
(cd "$release" && sha256sum yt-dlp_linux >SHA2-256SUMS)
downloader_version=$(/usr/bin/yt-dlp --version)
ffmpeg -nostdin -hide_banner -loglevel error -i "$fixtures/speech_ja.wav" -t 10 "$work/release/talk.m4a"
printf '@0.00\n会議を始めます\n@2.00\n' >"$work/script.txt"
"$build/tests/make_test_model" --out "$work/scripted.bin" --script "$work/script.txt" --type q8_0
/usr/bin/python3 -u -m http.server --bind 127.0.0.1 --directory "$work/release" 0 \
  >"$work/http.log" 2>&1 &
daemons+=($!)
await "the release server" 60 grep -q 'Serving HTTP' "$work/http.log"
http_port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/http.log" | head -1)

# One gated converter for every worker: it notes the input of each job that starts it (the last
# argument of the sorafumi that runs it; yt-dlp's own calls pass), and a start at or after the
# worker's limit waits until the file "open" appears in its home.
cat >"$work/ffmpeg" <<'GATE'
#!/bin/sh
[ "$(cat /proc/$PPID/comm)" = sorafumi ] || exec /usr/bin/ffmpeg "$@"
tr '\0' '\n' </proc/$PPID/cmdline | tail -n 1 >>"$HOME/started.log"
if [ "$(wc -l <"$HOME/started.log")" -ge "$(cat "$HOME/hold-from")" ]; then
  while [ ! -e "$HOME/open" ]; do sleep 0.1; done
fi
exec /usr/bin/ffmpeg "$@"
GATE

# make_worker N: user, home (the program on its PATH, the models, its environment) and a
# server on a port of its own; fills user_N, home_N, port_N and pid_N.
make_worker() {
  local n=$1 port
  local user="sfbatch$n-$$" home=$work/worker$n
  id "$user" >/dev/null 2>&1 && { echo "user $user exists already" >&2; exit 1; }
  useradd --no-create-home --home-dir "$home" --shell /bin/bash --password '*' "$user"
  users+=("$user")
  mkdir -p "$home/.ssh" "$home/bin" "$home/models"
  cp "$work/keys/controller.pub" "$home/.ssh/authorized_keys"
  cmake --install "$build" --prefix "$home/.local" >/dev/null
  install -m 755 "$work/ffmpeg" "$home/bin/ffmpeg"
  cp "$work/scripted.bin" "$fixtures/test-vad.bin" "$home/models/"
  cat >"$home/.bashrc" <<RC
export PATH="\$HOME/bin:\$HOME/.local/bin:\$PATH"
export SORAFUMI_MODEL="\$HOME/models/scripted.bin" SORAFUMI_VAD_MODEL="\$HOME/models/test-vad.bin"
export SORAFUMI_RELEASE_BASE=http://127.0.0.1:$http_port/
RC
  echo 1000 >"$home/hold-from"
  : >"$home/started.log"
  chown -R "$user:" "$home"
  chmod 700 "$home/.ssh"
  ssh-keygen -q -t ed25519 -N '' -f "$work/keys/host$n"
  eval "user_$n=\$user home_$n=\$home"
  for port in $(shuf -i 20000-60000 -n 20); do
    start_server "$n" "$port" && return 0
  done
  echo "no free port for worker $n" >&2
  exit 1
}
# start_server N PORT: worker N's server, listening on 127.0.0.1:PORT only; false when the port
# is taken.
start_server() {
  local n=$1 port=$2 user home
  eval "user=\$user_$n home=\$home_$n"
  local conf=$work/sshd$n.conf log=$work/sshd$n-$port.log
  cat >"$conf" <<CONF
ListenAddress 127.0.0.1:$port
HostKey $work/keys/host$n
PidFile none
AllowUsers $user
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin no
AllowTcpForwarding no
X11Forwarding no
PrintMotd no
CONF
  /usr/sbin/sshd -D -f "$conf" -E "$log" &
  local pid=$!
  await "worker $n's server" 60 grep -sqE 'Server listening|Cannot bind|error' "$log" || true
  if ! grep -sq 'Server listening' "$log"; then
    kill "$pid" 2>/dev/null || true
    return 1
  fi
  daemons+=("$pid")
  eval "port_$n=\$port pid_$n=\$pid"
}
make_worker 1
make_worker 2

# The controller: its own home and state, the program on its PATH, ssh that knows the workers
# by the names in machines.txt (through PARALLEL_SSH, as README's lines stay as printed).
controller=$work/controller
mkdir -p "$controller/home"
cmake --install "$build" --prefix "$controller/.local" >/dev/null
{
  echo "[127.0.0.1]:$port_1 $(cut -d' ' -f1,2 "$work/keys/host1.pub")"
  echo "[127.0.0.1]:$port_2 $(cut -d' ' -f1,2 "$work/keys/host2.pub")"
} >"$work/keys/known_hosts"
cat >"$work/keys/config" <<CONF
Host machine1
  HostName 127.0.0.1
  Port $port_1
  User $user_1
Host machine2
  HostName 127.0.0.1
  Port $port_2
  User $user_2
Host *
  IdentityFile $work/keys/controller
  IdentitiesOnly yes
  UserKnownHostsFile $work/keys/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  ConnectTimeout 20
CONF
# as_controller COMMAND...: COMMAND in the controller's environment, in the recordings' folder.
as_controller() {
  (cd "$controller/lab" && env -i PATH="$controller/.local/bin:/usr/bin:/bin" \
    HOME="$controller/home" LANG=C.UTF-8 PARALLEL_SSH="ssh -F $work/keys/config" \
    TMPDIR="$work/tmp" "$@")
}
mkdir -p "$work/tmp"

# The recordings: speech cut to a length of its own each, so that every document tells which
# input it was made from.
lab=$controller/lab
mkdir -p "$lab/dA" "$lab/dB" "$lab/dC" "$lab/会議 2"
cut_speech() { ffmpeg -nostdin -hide_banner -loglevel error -i "$fixtures/speech_ja.wav" -t "$1" "$2"; }
link=http://127.0.0.1:$http_port/talk.m4a
declare -A seconds=([dA/rec.wav]=5 [dA/rec.m4a]=6 [dB/rec.wav]=7 [dC/talk.wav]=8
  ["会議 2/録音 1.wav"]=9 [$link]=10)
inputs=("dA/rec.wav" "dA/rec.m4a" "dB/rec.wav" "dC/talk.wav" "会議 2/録音 1.wav" "$link")
for input in "${inputs[@]:0:5}"; do cut_speech "${seconds[$input]}" "$lab/$input"; done
printf '%s\n' "${inputs[@]}" >"$lab/inputs.txt"
printf 'machine1\nmachine2\n' >"$lab/machines.txt"
# A document that another input made here before the batch.
cut_speech 4 "$lab/dC/talk.mp3"
as_controller env SORAFUMI_MODEL="$work/scripted.bin" SORAFUMI_VAD_MODEL="$fixtures/test-vad.bin" \
  sorafumi dC/talk.mp3 >"$work/earlier.out" || fail "the earlier run here: $(cat "$work/earlier.out")"
earlier=$(stat -c '%i %Y %s' "$lab/dC/talk_文字起こし.md")

# The set-up block: each worker says it is ready, and has its own downloader.
as_controller timeout 300 bash -c "$setup_block" >"$work/setup.out" 2>"$work/setup.err" ||
  fail "the set-up block ended with status $?: $(cat "$work/setup.err")"
for n in 1 2; do
  grep -qxF "machine$n	✅ 準備できました（リンクから保存する道具：$downloader_version）" "$work/setup.out" ||
    fail "machine$n did not say it is ready: $(cat "$work/setup.out")"
  eval "home=\$home_$n"
  [[ -x $home/.local/share/sorafumi/yt-dlp_linux ]] || fail "machine$n has no downloader of its own"
done

# The batch. Each worker lets its first job through and holds its second: worker 1 is stopped
# while it holds one, then worker 2 goes on and has to finish everything.
echo 2 >"$home_1/hold-from"
echo 2 >"$home_2/hold-from"
starts() { wc -l <"$1/started.log"; }
second_start() { (($(starts "$1") >= 2)); }
as_controller timeout 900 bash -c "$batch_block" >"$work/batch.out" 2>"$work/batch.err" &
batch=$!
if await "a second job on machine1" 600 second_start "$home_1"; then
  kill "$pid_1"
  kill_user "$user_1"
  stopped=$(sed -n 2p "$home_1/started.log")
  echo "machine1 stopped while it ran $stopped"
else
  fail "machine1 never began a second job"
fi
touch "$home_2/open"
status=0
wait "$batch" || status=$?
((status == 0)) || fail "the batch ended with status $status: $(cat "$work/batch.err")"
grep -q '^✅ 文字にしました：' "$work/batch.out" ||
  fail "no worker said it made a document: $(head -5 "$work/batch.out")"

# Every input has one document, placed as a run here would have, with the lines the model says;
# the link's beside the audio saved from it, in the controller's folder for links.
links=$controller/home/Downloads/文字起こし
declare -A placed=([dA/rec.m4a]="$lab/dA/rec_文字起こし.md" [dA/rec.wav]="$lab/dA/rec_文字起こし_2.md"
  [dB/rec.wav]="$lab/dB/rec_文字起こし.md" [dC/talk.wav]="$lab/dC/talk_文字起こし_2.md"
  ["会議 2/録音 1.wav"]="$lab/会議 2/録音 1_文字起こし.md" [$link]="$links/talk [talk]_文字起こし.md")
note="- 音声認識で機械的に文字にしたもの。話す人の区別・言い間違いの直しはしていない"
for input in "${inputs[@]}"; do
  document=${placed[$input]}
  stem=$(basename "${document%_文字起こし*}")
  from=""
  [[ $input == "$link" ]] && from="- 元のリンク：$link"$'\n'
  want=$(printf '# %s 文字起こし\n\n%s- 長さ：0:00:%02d\n- モデル：scripted.bin\n%s\n\n[0:00:00] 会議を始めます' "$stem" \
    "$from" "${seconds[$input]}" "$note")
  if [[ ! -f $document ]]; then
    fail "$input has no document $document"
  elif [[ $(cat "$document") != "$want" ]]; then
    fail "$document is not the document of $input: $(cat "$document")"
  fi
  grep -qxF "✅ 保存しました：$document" "$work/batch.out" || fail "no line says where $input went"
done
cmp -s "$links/talk [talk].m4a" "$work/release/talk.m4a" ||
  fail "the link's audio is not beside its document: $(ls "$links")"
documents() { find "$lab" "$links" -name '*_文字起こし*.md' -printf '%P %i %T@ %s\n' | sort; }
[[ $(documents | wc -l) -eq 7 ]] || fail "not one document for each input: $(documents)"
[[ $(stat -c '%i %Y %s' "$lab/dC/talk_文字起こし.md") == "$earlier" ]] ||
  fail "the document talk.mp3 made before the batch was replaced"
[[ -d $lab/returned && -z $(ls -A "$lab/returned") ]] ||
  fail "something stays in returned/: $(find "$lab/returned")"

# The stopped job ran again on the other worker; one entry for each input, all done.
if [[ -n ${stopped:-} ]]; then
  seq=$(grep -nxF "$stopped" "$lab/inputs.txt" | cut -d: -f1)
  [[ $(awk -F'\t' -v seq="$seq" '$1 == seq { print $2 }' "$lab/jobs.log") == machine2 ]] ||
    fail "$stopped did not finish on machine2: $(cat "$lab/jobs.log")"
fi
[[ $(awk -F'\t' 'NR > 1 && $7 == 0 { print $1 }' "$lab/jobs.log" | sort -n | xargs) == "1 2 3 4 5 6" ]] ||
  fail "the job log does not hold each job once, done: $(cat "$lab/jobs.log")"
for n in 1 2; do
  [[ -n $(awk -F'\t' -v host="machine$n" '$2 == host' "$lab/jobs.log") ]] ||
    fail "machine$n finished no job: $(cat "$lab/jobs.log")"
done
# Workers keep nothing of the jobs they finished; the stopped one keeps that job's folder.
left=$(find "$home_2/.parallel" -type f 2>/dev/null || true)
[[ -z $left ]] || fail "machine2 keeps copies: $left"
left=$(find "$home_1/.parallel/tmp" -mindepth 1 -maxdepth 1 2>/dev/null || true)
[[ -n $left && $(wc -l <<<"$left") -eq 1 ]] || fail "machine1 keeps more than one job's folder: $left"
echo "batch over two workers, one stopped halfway: $(grep -c '^✅ 保存しました' "$work/batch.out") documents placed"

# Run again, with worker 1 back: nothing starts, nothing is placed or changed.
echo 1000 >"$home_1/hold-from"
echo 1000 >"$home_2/hold-from"
start_server 1 "$port_1" || fail "machine1's server did not start again"
before=$(documents) log=$(cat "$lab/jobs.log") starts_1=$(starts "$home_1") starts_2=$(starts "$home_2")
as_controller timeout 300 bash -c "$batch_block" >"$work/again.out" 2>"$work/again.err" ||
  fail "the batch run again ended with status $?: $(cat "$work/again.err")"
[[ -z $(cat "$work/again.out" "$work/again.err") ]] ||
  fail "the batch run again said: $(cat "$work/again.out" "$work/again.err")"
[[ $(documents) == "$before" ]] || fail "the batch run again changed documents: $(documents)"
[[ $(cat "$lab/jobs.log") == "$log" ]] || fail "the batch run again ran jobs: $(cat "$lab/jobs.log")"
[[ $(starts "$home_1") == "$starts_1" && $(starts "$home_2") == "$starts_2" ]] ||
  fail "the batch run again started a job"

finish "parallel checks passed in $((SECONDS - started)) s"
