#!/usr/bin/env bash
# The manual page as man shows it: read without a warning, found by its name and description,
# holding every option and setting the program knows and the project's version.
#   tests/dist/manual_page_test.sh PAGE VERSION
set -euo pipefail
page=$1 version=$2
failed=0
fail() { echo "FAILED: $*"; failed=1; }

warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
[[ -z $warnings ]] || fail "man warns: $warnings"
whatis=$(lexgrog "$page")
[[ $whatis == *'"sorafumi - transcribe Japanese speech into time-stamped Markdown"' ]] ||
  fail "lexgrog reads: $whatis"
text=$(MANWIDTH=200 man -l "$page" 2>/dev/null)
for word in --out --stage --place --model --models --setup --update-downloader --help --version SORAFUMI_MODEL \
  SORAFUMI_VAD_MODEL SORAFUMI_WORKERS SORAFUMI_RELEASE_BASE HF_ENDPOINT GGML_VK_VISIBLE_DEVICES \
  "EXIT STATUS" EXAMPLES "sorafumi $version" "前回の続きから始めます"; do
  grep -qF -- "$word" <<<"$text" || fail "the page does not say \"$word\""
done
exit $failed
