#pragma once

#include "common/settings.h"

namespace sorafumi::app {

// Removes what runs that were killed before they could clean up left behind: their work
// folders in the temporary folder, half-done downloads in the data folder, and journals of
// jobs nobody has gone back to for 30 days. What a live run uses is locked and stays.
void removeLeftovers(const Settings& settings);

}  // namespace sorafumi::app
