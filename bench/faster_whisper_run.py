#!/usr/bin/env python3
"""faster-whisper on one recording, for bench/quality-bench.sh: prints "[start --> end] text"
lines as whisper-cli does.

    faster_whisper_run.py CT2_MODEL_DIR WAV vad|novad THREADS

int8 on the CPU, Japanese, beam 5 (faster-whisper's default), with or without its VAD filter.
WAV is 16 kHz mono 16-bit PCM (the benchmark makes it so), read here rather than by
faster-whisper's own decoder, which needs a PyAV of its own era.
"""
import sys
import wave

import numpy as np
from faster_whisper import WhisperModel

with wave.open(sys.argv[2], "rb") as wav:
    assert (wav.getframerate(), wav.getnchannels(), wav.getsampwidth()) == (16000, 1, 2)
    audio = np.frombuffer(wav.readframes(wav.getnframes()), dtype="<i2").astype(np.float32) / 32768

model = WhisperModel(sys.argv[1], device="cpu", compute_type="int8", cpu_threads=int(sys.argv[4]))
segments, _ = model.transcribe(audio, language="ja", beam_size=5,
                               vad_filter=sys.argv[3] == "vad")
for s in segments:
    print(f"[{s.start:.2f} --> {s.end:.2f}] {s.text.strip()}", flush=True)
