#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sorafumi::download {

// Saves the audio behind `link` into `outDir` with the installed `downloader` (see
// ensureDownloader) and returns the saved file. Creates `outDir` with its parents, says the "▶"
// line, and runs one plain attempt; when that fails it says the two hint lines and tries again
// with the cookies of each Chrome profile in `chromeDir` in turn, stopping at the first
// success. The latest attempt decides: it must succeed and print the path of a file that
// exists. Throws the file system's error when `outDir` cannot be made, or a Failure with the
// link failure text and the reason taken from the latest attempt's standard error.
std::filesystem::path fetchFromLink(const std::string& link, const std::filesystem::path& outDir,
                                    const std::filesystem::path& downloader,
                                    const std::filesystem::path& chromeDir);

}  // namespace sorafumi::download
