#!/usr/bin/env python3
"""faster-whisper on one recording, for bench/quality-bench.sh: prints "[start --> end] text"
lines as whisper-cli does.

    faster_whisper_run.py CT2_MODEL_DIR WAV vad|novad THREADS

int8 on the CPU, Japanese, beam 5 (faster-whisper's default), with or without its VAD filter.
"""
import sys

from faster_whisper import WhisperModel

model = WhisperModel(sys.argv[1], device="cpu", compute_type="int8", cpu_threads=int(sys.argv[4]))
segments, _ = model.transcribe(sys.argv[2], language="ja", beam_size=5,
                               vad_filter=sys.argv[3] == "vad")
for s in segments:
    print(f"[{s.start:.2f} --> {s.end:.2f}] {s.text.strip()}", flush=True)
