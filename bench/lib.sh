# Shared by the benchmark scripts (sourced, not run): the generated model and speech they time.

# generated_model BUILD WORK OPTIONS... -> prints the path of a model made by make_test_model
# with OPTIONS (made once, kept in WORK).
generated_model() {
  local build=$1 work=$2
  shift 2
  local name
  name="model$(printf '%s' "$*" | tr -c 'a-z0-9' '-').bin"
  [[ -f $work/$name ]] || "$build/tests/make_test_model" "$@" --out "$work/$name" >/dev/null
  echo "$work/$name"
}

# speech_wav WORK SECONDS -> prints the path of SECONDS of Japanese speech from espeak-ng, 16 kHz
# mono WAV (made once, kept in WORK).
speech_wav() {
  local work=$1 seconds=$2
  local wav=$work/speech-$seconds.wav
  if [[ ! -f $wav ]]; then
    espeak-ng -v ja -s 150 -w "$work/part.wav" \
      "今日は良い天気です。会議は午後三時に始まります。資料を確認してください。"
    ffmpeg -nostdin -hide_banner -loglevel error -y -stream_loop -1 -i "$work/part.wav" \
      -t "$seconds" -ar 16000 -ac 1 -c:a pcm_s16le "$wav"
    rm -f "$work/part.wav"
  fi
  echo "$wav"
}
