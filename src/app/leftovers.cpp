#include "app/leftovers.h"

#include "document/origin.h"
#include "job/journal.h"
#include "job/process.h"
#include "job/work_folder.h"
#include "speech/model_install.h"
#include "speech/speech_models.h"
#include "util/file_facts.h"
#include "util/file_lock.h"
#include "util/http_download.h"

namespace sorafumi::app {

void removeLeftovers(const Settings& settings) {
  job::removeAbandonedWorkFolders(settings.tempDir);
  for (const auto& folder : {settings.supportDir, speech::modelsDir(settings.supportDir)}) {
    // A download holds its lock from the moment it is made; a minute covers that moment.
    util::removeUnlocked(
        folder, util::isPartialDownloadName, [](const std::filesystem::path& file) { return file; },
        std::chrono::minutes(1));
  }
  speech::removeAbandonedConversions(speech::modelsDir(settings.supportDir));
  job::removeOldJournals(job::journalsDir(settings), std::chrono::hours(24 * 30));
  document::forgetStaleOrigins(document::originsDir(settings));
  util::forgetStaleFacts(speech::modelDigestsDir(settings));
}

}  // namespace sorafumi::app
