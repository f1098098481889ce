#!/usr/bin/env bash
# Builds a small corpus of real synthetic speech for the converter and the
# trainer, using only tools from Debian's packages:
#
#   festival (voices kal_diphone, ked_diphone, cmu_us_slt_arctic_hts) speaks
#     the sentences below and saves, per utterance, the phone segments it
#     placed in the waveform itself (the Segment relation);
#   sig2fv (speech-tools) computes 12 mel-cepstral coefficients and their
#     deltas every 10 ms over a 25 ms Hamming window, and ch_track writes them
#     as HTK parameter files.
#
# Usage: make-corpus.sh [--tiny] [--no-install] OUTDIR
#   --tiny        8 training and 3 test sentences, 2 voices (for the
#                 end-to-end test)
#   --no-install  do not apt-get anything; fail if a tool or voice is missing
#
# OUTDIR receives:
#   wav/NAME.wav    16 kHz waveforms (NAME = sNN_VOICE)
#   lab/NAME.lab    HTK label files, "start end phone" in 100 ns units
#   mfc/NAME.mfc    HTK parameter files, big-endian, 24 floats per frame
#   phones.list     the phones of the training sentences, one per line (one
#                   state each)
#   phones3.list    the same phones with the suffix _3 (three states each)
#   labs.list       absolute paths of the training label files (sNN_VOICE),
#                   one per line, in corpus order (sentence by sentence,
#                   voices interleaved)
#   test-labs.list  the same for the test sentences (tNN_VOICE): other text,
#                   the same voices
#   corpus-info.txt what was made, how, and its size
# labs.list is written last: when it exists, the corpus is complete.
set -euo pipefail
# Numbers are read and written with a decimal point whatever the locale.
export LC_ALL=C

die() { echo "make-corpus: ERROR: $*" >&2; exit 1; }

tiny=0
install=1
outdir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --tiny) tiny=1 ;;
    --no-install) install=0 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) die "unknown option $1" ;;
    *) [ -z "$outdir" ] || die "only one OUTDIR may be given"; outdir="$1" ;;
  esac
  shift
done
[ -n "$outdir" ] || die "usage: make-corpus.sh [--tiny] [--no-install] OUTDIR"

# Feature analysis. Frame k of the output is centred at (k+1) x 10 ms.
FRAME_SHIFT=0.01           # seconds; sampPeriod 100000 in 100 ns units
WINDOW_FACTOR=2.5          # window = factor x frame shift = 25 ms
SIG2FV_OPTS=(-coefs melcep -delta melcep -melcep_order 12 -fbank_order 24
             -shift "$FRAME_SHIFT" -factor "$WINDOW_FACTOR"
             -preemph 0.97 -window_type hamming)
EXPECT_PERIOD=100000
EXPECT_SIZE=96             # 24 floats of 4 bytes
SAMPLE_RATE=16000

PACKAGES=(festival festlex-cmu festlex-poslex festvox-kallpc16k
          festvox-kdlpc16k festvox-us-slt-hts speech-tools)

if [ "$tiny" = 1 ]; then
  VOICES=(kal_diphone cmu_us_slt_arctic_hts)
else
  VOICES=(kal_diphone ked_diphone cmu_us_slt_arctic_hts)
fi

# Short names for the utterance file names.
voice_tag() {
  case "$1" in
    kal_diphone) echo kal ;;
    ked_diphone) echo ked ;;
    cmu_us_slt_arctic_hts) echo slt ;;
    *) die "no tag for voice $1" ;;
  esac
}

# Varied English text, written for this corpus. Plain words and
# punctuation only: no double quotes or backslashes (they end up inside
# Scheme strings).
SENTENCES=(
  "The quick brown fox jumps over the lazy dog."
  "She sells sea shells by the sea shore every summer."
  "A large vessel slowly approached the northern harbour at dawn."
  "Please bring the thick yellow envelope to my office before noon."
  "We watched the children play football in the muddy field."
  "The judge asked the witness to describe the stolen jewellery."
  "Heavy rain kept the farmers from harvesting their wheat."
  "My brother bought a cheap guitar from a shop in the village."
  "Thousands of birds gathered on the frozen lake in January."
  "The engineer measured the voltage with a small digital meter."
  "Could you pour me a cup of hot chocolate, please?"
  "Our neighbours painted their garage door bright orange."
  "The museum shows ancient coins, pottery and leather shoes."
  "He pushed the heavy wooden table against the wall."
  "A gentle breeze carried the smell of fresh bread through the town."
  "Few people know that the oldest bridge was built of stone."
  "The orchestra played a joyful tune while the audience cheered."
  "Why did the zebra refuse to cross the shallow river?"
  "Six thin sheep were grazing quietly beside the fence."
  "The doctor told him to avoid sugar and to sleep longer."
  "Her voice echoed through the empty hallway of the castle."
  "They measured the treasure chest and found it surprisingly light."
  "Mix the flour, the butter and two eggs in a bowl."
  "The pilot announced a short delay because of thick fog."
  "Nobody noticed the owl sitting on the roof of the barn."
  "Fresh vegetables are sold at the market every Thursday."
  "The young author signed copies of her first novel."
  "A loud thunderclap woke the whole household at midnight."
  "Jack and Ruth enjoyed a quiet walk along the canal."
  "The choir rehearsed the anthem twice before the ceremony."
  "Which road leads to the railway station, and how far is it?"
  "The vast desert looked golden beneath the setting sun."
  "Keep the window shut, or the papers will blow away."
  "Clever foxes usually hunt alone during the long winter nights."
  "The plumber fixed the leaking pipe under the kitchen sink."
  "Every morning the baker lights the oven before six o'clock."
  "The students argued about the meaning of the strange poem."
  "Yesterday the wind knocked over the tall pine tree near the school."
  "Measure twice and cut once, the old carpenter always said."
  "The television news reported a huge earthquake in the south."
)
# The test set: sentences that are not in the training text above, spoken
# by the same voices.
TEST_SENTENCES=(
  "The little cat slept under the warm blanket all afternoon."
  "Fourteen sailors rowed the boat toward the rocky island."
  "Please switch off the lights when you leave the room."
  "Bright lamps lit the narrow street after the storm."
  "Grandmother knitted a woolly scarf for the cold season."
  "The farmer found a silver coin buried in his garden."
  "Quiet music drifted from the open window upstairs."
  "Two hungry bears searched the forest for berries and honey."
  "The teacher wrote the answer on the blackboard with chalk."
  "A red balloon floated high above the crowded square."
)
if [ "$tiny" = 1 ]; then
  SENTENCES=("${SENTENCES[@]:0:8}")
  TEST_SENTENCES=("${TEST_SENTENCES[@]:0:3}")
fi

install_packages() {
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$install" = 0 ]; then
    die "missing Debian packages: ${missing[*]} (install them with: apt-get install --no-install-recommends ${missing[*]})"
  fi
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "make-corpus: installing ${missing[*]}"
  $sudo apt-get update -qq || die "apt-get update failed"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    || die "apt-get install ${missing[*]} failed"
}

check_tools() {
  local t
  for t in festival sig2fv ch_track ch_wave od awk sed; do
    command -v "$t" >/dev/null 2>&1 || die "required tool '$t' not found"
  done
}

# One utterance of the Scheme program: sentence i of the set with prefix
# s (training) or t (test).
festival_line() {
  local prefix="$1" i="$2" text="$3" tag="$4" name
  case "$text" in *'"'*|*\\*) die "sentence $((i + 1)) holds a double quote or backslash" ;; esac
  printf -v name '%s%02d_%s' "$prefix" "$((i + 1))" "$tag"
  echo "(corpus-utt \"$name\" (Utterance Text \"$text\"))"
}

# Writes the Scheme program that synthesises every sentence with one voice
# and saves, per utterance, the waveform and the segment list
# "start end phone" in seconds.
write_festival_script() {
  local voice="$1" tag="$2" scm="$3" i
  {
    echo "(voice_$voice)"
    echo "(if (not (equal? current-voice (quote $voice))) (error \"voice $voice did not load\"))"
    cat <<EOF
(define (corpus-utt name utt)
  (utt.synth utt)
  (utt.wave.resample utt $SAMPLE_RATE)
  (utt.save.wave utt (string-append "$workdir/wav/" name ".wav") 'riff)
  (let ((fd (fopen (string-append "$workdir/seg/" name ".seg") "w")))
    (mapcar
     (lambda (s)
       (format fd "%f %f %s\n"
               (item.feat s "segment_start") (item.feat s "end") (item.name s)))
     (utt.relation.items utt 'Segment))
    (fclose fd)))
EOF
    for i in "${!SENTENCES[@]}"; do
      festival_line "s" "$i" "${SENTENCES[$i]}" "$tag"
    done
    for i in "${!TEST_SENTENCES[@]}"; do
      festival_line "t" "$i" "${TEST_SENTENCES[$i]}" "$tag"
    done
  } > "$scm"
}

# Seconds to HTK's 100 ns units, rounded to the nearest unit.
segments_to_lab() {
  awk -v src="$1" '
    NF != 3 { print "make-corpus: bad segment line in " src ": " $0 > "/dev/stderr"; bad = 1; exit }
    { printf "%d %d %s\n", int($1 * 1e7 + 0.5), int($2 * 1e7 + 0.5), $3 }
    END { exit bad }' "$1"
}

# The HTK header: nSamples, sampPeriod (big-endian int32), sampSize,
# parmKind (big-endian int16).
read_mfc_header() {
  local f="$1"
  local ints shorts
  ints=$(od --endian=big -An -t d4 -N 8 "$f") || die "cannot read $f"
  shorts=$(od --endian=big -An -t d2 -j 8 -N 4 "$f") || die "cannot read $f"
  echo "$ints $shorts"
}

# Checks one utterance: header values, file size, and labels that are
# ordered, non-empty and end within the frames.
verify_utterance() {
  local name="$1" mfc="$workdir/mfc/$1.mfc" lab="$workdir/lab/$1.lab"
  local n period size bytes
  read -r n period size _ < <(read_mfc_header "$mfc")
  [ "$period" = "$EXPECT_PERIOD" ] || die "$mfc: sampPeriod $period, expected $EXPECT_PERIOD"
  [ "$size" = "$EXPECT_SIZE" ] || die "$mfc: sampSize $size, expected $EXPECT_SIZE"
  [ "$n" -gt 0 ] || die "$mfc: nSamples $n"
  bytes=$(stat -c %s "$mfc")
  [ "$bytes" -eq $((12 + n * size)) ] || die "$mfc: $bytes bytes, header announces $((12 + n * size))"
  awk -v limit=$((n * period)) -v f="$lab" '
    function fail(m) { print "make-corpus: " f " line " NR ": " m > "/dev/stderr"; bad = 1; exit }
    NF != 3 { fail("expected start end phone") }
    $1 !~ /^[0-9]+$/ || $2 !~ /^[0-9]+$/ { fail("times must be whole numbers") }
    $1 + 0 > $2 + 0 { fail("start after end") }
    NR > 1 && $1 + 0 != prev { fail("gap or overlap with the previous segment") }
    $2 + 0 > limit { fail("ends at " $2 ", beyond the " limit " covered by the frames") }
    length($3) > 15 { fail("phone name longer than 15 characters") }
    { prev = $2 + 0 }
    END { if (!bad && NR == 0) fail("no segments"); exit bad }' "$lab" || exit 1
  echo "$n"
}

mkdir -p "$outdir" || die "cannot create $outdir"
outdir=$(cd "$outdir" && pwd)
# Everything is built in a fresh work folder beside the results and moved in
# place at the end, so an old corpus is never mixed with a new one.
workdir="$outdir/.corpus-build"
rm -rf "$workdir"
mkdir -p "$workdir/wav" "$workdir/seg" "$workdir/lab" "$workdir/mfc"
trap 'rm -rf "$workdir"' EXIT

install_packages
check_tools

start_time=$(date +%s)
for voice in "${VOICES[@]}"; do
  tag=$(voice_tag "$voice")
  echo "make-corpus: synthesising ${#SENTENCES[@]} sentences with festival voice $voice"
  write_festival_script "$voice" "$tag" "$workdir/$tag.scm"
  festival -b "$workdir/$tag.scm" > "$workdir/$tag.festival.log" 2>&1 \
    || { cat "$workdir/$tag.festival.log" >&2; die "festival failed for voice $voice (is its package installed?)"; }
done

# Corpus order: sentence by sentence, the voices of one sentence together,
# so that the tail of the data (the validation part) holds sentences whose
# text was never trained on.
names=()
train_names=()
test_names=()
for i in "${!SENTENCES[@]}"; do
  for voice in "${VOICES[@]}"; do
    printf -v name 's%02d_%s' "$((i + 1))" "$(voice_tag "$voice")"
    train_names+=("$name")
  done
done
for i in "${!TEST_SENTENCES[@]}"; do
  for voice in "${VOICES[@]}"; do
    printf -v name 't%02d_%s' "$((i + 1))" "$(voice_tag "$voice")"
    test_names+=("$name")
  done
done
names=("${train_names[@]}" "${test_names[@]}")

echo "make-corpus: computing features with sig2fv for ${#names[@]} utterances"
total_frames=0
total_segments=0
for name in "${names[@]}"; do
  wav="$workdir/wav/$name.wav"
  [ -s "$wav" ] || die "festival wrote no waveform $wav"
  [ -s "$workdir/seg/$name.seg" ] || die "festival wrote no segments for $name"
  rate=$(ch_wave -info "$wav" | awk '/^Sample rate:/ { print $3 }')
  [ "$rate" = "$SAMPLE_RATE" ] || die "$wav: sample rate '$rate', expected $SAMPLE_RATE"
  segments_to_lab "$workdir/seg/$name.seg" > "$workdir/lab/$name.lab" || die "cannot convert segments of $name"
  # sig2fv marks its fixed-rate track as unequally spaced, and the HTK writer
  # then stores the frame times as an extra first value; the track is in fact
  # equally spaced, so it is declared so before ch_track writes the HTK file.
  sig2fv "$wav" -o - -otype est "${SIG2FV_OPTS[@]}" > "$workdir/$name.est" \
    || die "sig2fv failed on $wav"
  sed 's/^EqualSpace 0$/EqualSpace 1/' "$workdir/$name.est" \
    | ch_track -itype est -otype htk_user -o "$workdir/mfc/$name.mfc" - \
    || die "ch_track failed on $name"
  rm -f "$workdir/$name.est"
  frames=$(verify_utterance "$name") || die "verification failed for $name"
  total_frames=$((total_frames + frames))
  total_segments=$((total_segments + $(wc -l < "$workdir/lab/$name.lab")))
done

# The phones of the training sentences, in a fixed (sorted) order: class k
# of the data is line k of the list. A phone heard only in a test sentence
# has no class the network could learn; plessik warns about it and leaves
# its frames out of the test rows.
cat "$workdir"/lab/s*.lab | awk '{ print $3 }' | LC_ALL=C sort -u > "$workdir/phones.list"
[ -s "$workdir/phones.list" ] || die "no phones found"
sed 's/$/_3/' "$workdir/phones.list" > "$workdir/phones3.list"
phone_count=$(wc -l < "$workdir/phones.list")
elapsed=$(( $(date +%s) - start_time ))

{
  echo "Synthetic speech corpus"
  echo "utterances: ${#names[@]} (${#SENTENCES[@]} training and ${#TEST_SENTENCES[@]} test sentences x ${#VOICES[@]} voices: ${VOICES[*]})"
  echo "frames: $total_frames"
  echo "segments: $total_segments"
  echo "phones: $phone_count (phones.list; phones3.list has the three-state variant)"
  echo "speech: festival $(dpkg-query -W -f='${Version}' festival), segment times from the Segment relation"
  echo "features: sig2fv ${SIG2FV_OPTS[*]} | ch_track -otype htk_user"
  echo "feature layout: 12 mel-cepstra (c1..c12), then their 12 deltas; sampPeriod $EXPECT_PERIOD, sampSize $EXPECT_SIZE"
  # verify_utterance read every header big-endian and matched it to the
  # file size, so this line states a checked fact.
  echo "byte order of mfc/*.mfc: big-endian (swap on little-endian hosts)"
  echo "frame k is centred at (k+1) x 10 ms"
  echo "seconds to build: $elapsed"
} > "$workdir/corpus-info.txt"

# Move the finished corpus in place; labs.list comes last.
rm -rf "$outdir/wav" "$outdir/lab" "$outdir/mfc" "$outdir/labs.list" "$outdir/test-labs.list"
mv "$workdir/wav" "$workdir/lab" "$workdir/mfc" "$outdir/"
mv "$workdir/phones.list" "$workdir/phones3.list" "$workdir/corpus-info.txt" "$outdir/"
for name in "${test_names[@]}"; do
  echo "$outdir/lab/$name.lab"
done > "$outdir/test-labs.list"
for name in "${train_names[@]}"; do
  echo "$outdir/lab/$name.lab"
done > "$outdir/labs.list.tmp"
mv "$outdir/labs.list.tmp" "$outdir/labs.list"

echo "make-corpus: ${#names[@]} utterances, $total_frames frames, $total_segments segments, $phone_count phones in $outdir ($elapsed s)"
