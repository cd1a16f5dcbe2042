/*
 * Commits the text first and speaks afterwards, so an exception from the commit leaves no
 * completion line behind.
 */
#include "document/commit.h"

#include "common/say.h"

namespace sorafumi::document {

namespace {

void commitDocument(DocumentClaim& claim, std::string_view text) {
  // Read before commit(), which may set the trouble itself: trouble already present was reported
  // by claimDocument() and is not repeated.
  const bool troubleSaid = claim.originTrouble().has_value();
  claim.commit(text);
  if (!troubleSaid && claim.originTrouble()) {
    say("  どの音声から作った文字起こしかを記録できませんでした（" + *claim.originTrouble() + "）");
  }
}

}  // namespace

void commitAndAnnounce(DocumentClaim& claim, std::string_view text,
                       const std::optional<std::string>& stagedAs,
                       const std::optional<Work>& work) {
  commitDocument(claim, text);
  std::string line = stagedAs ? "✅ 文字にしました：" + *stagedAs
                              : "✅ 保存しました：" + claim.destination().string();
  if (work) {
    // A steady clock, so that a change of the system time cannot make the figure wrong.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - work->started);
    // The cast drops fractions, so a job of 59.9 seconds is reported as 59.
    line += "（" + std::to_string(work->lines) + "行・" + std::to_string(elapsed.count()) + "秒）";
  }
  say(line);
}

}  // namespace sorafumi::document
