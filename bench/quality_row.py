#!/usr/bin/env python3
"""One row of bench/quality-bench.sh's table: a recording's score, a tool's times and what the
program's repair changed.

    quality_row.py SCORE.json TIMES RECORDING MODEL TOOL CONSOLE

SCORE.json is tests/tools/score_transcript.py's output, TIMES the line /usr/bin/time -f
'%e %U %S %M' wrote, CONSOLE the program's console (read for the tool "sorafumi" alone).
"""
import json, os, re, statistics, sys
s = json.load(open(sys.argv[1]))
wall, user, system, rss = open(sys.argv[2]).read().split()[-4:]
errors = [abs(e) for e in s["start_errors"] if e is not None]
lost = sum(e is None for e in s["start_errors"])
timing = f"{statistics.median(errors):.2f} / {max(errors):.2f}" if errors else "-"
repaired = "-"
if sys.argv[5] == "sorafumi":
    said = re.search(r"音声認識によくある誤りを直しました（(.*)）", open(sys.argv[6]).read())
    repaired = said.group(1) if said else "none"
share = lambda v: "-" if v is None else f"{v:.2f}"
print(f"| {sys.argv[3]} | {sys.argv[4]} | {sys.argv[5]} | {s['cer_written']:.3f} | "
      f"{s['cer_reading']:.3f} | {share(s['marks'])} | {share(s['commas'])} | "
      f"{share(s['joined_lines'])} | {timing} | {lost} | {len(s['silence_lines'])} | {repaired} | "
      f"{float(wall):.1f} | {float(user) + float(system):.1f} | {int(rss) // 1024} |")
