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

# speaking_script WORK -> prints the path of a script for make_test_model --script that decodes
# as fast Japanese speech does: seven segments of fourteen text tokens in every 30-second window
# (98 text tokens, about 3 a second), each segment its own words, the window ending on a single
# timestamp so that the engine moves on by 30 seconds.
speaking_script() {
  # Absolute, as the model's name is made from it: benchmarks given the same work folder as
  # "build/bench" and as its full path then share one model instead of making two.
  local script
  script=$(cd "$1" && pwd)/speaking.script
  if [[ ! -f $script ]]; then
    local words=(今日 は 皆さん に 新しい 計画 の 話 を し ます 。 まず 、
      会議 で 決め た 予算 について 説明 し ます が 、 資料 の 三 ページ
      を ご覧 ください 。 次に 来月 から 始まる 工事 の 予定 です けれども
      、 駅 前 の 道路 が 二 週間 ほど 通れ なく なり ます 。 それ
      から 質問 が あれ ば 、 あとで まとめ て 伺い ます の で 、 よろしく
      お願い し ます 。 最後 に 、 次回 の 日程 です が 、 十二 月 の
      第 二 水曜 日 を 予定 し て おり ます 。 以上 です 。 ありがとう)
    {
      echo "@0.00"
      local i=0 segment
      for segment in 0 1 2 3 4 5 6; do
        local t
        for t in $(seq 1 14); do echo "${words[i]}"; i=$((i + 1)); done
        local end
        end=$(awk -v s="$segment" 'BEGIN { printf "%.2f", (s + 1) * 4 }')
        if ((segment < 6)); then printf '@%s\n@%s\n' "$end" "$end"; else echo "@$end"; fi
      done
    } >"$script"
  fi
  echo "$script"
}

# bench_work BUILD -> prints the absolute path of the benchmarks' work folder (BENCH_WORK,
# default BUILD/bench), made if missing: the program runs in folders of its own.
bench_work() {
  local work=${BENCH_WORK:-$1/bench}
  mkdir -p "$work"
  (cd "$work" && pwd)
}

# speaking_model BUILD WORK -> prints the path of a model of large-v3-turbo's shape (q8_0) that
# speaks the script of speaking_script in every window (made once, kept in WORK).
speaking_model() {
  generated_model "$1" "$2" --turbo --type q8_0 --script "$(speaking_script "$2")"
}
