// Platform side of the performance log: where the user's documents live, which fallback
// folders are searched, and the file calls. One implementation per platform
// (PerfPlatform_win.cpp, PerfPlatform_posix.cpp); nothing here touches GL.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace quor::diag::platform {

// The user's documents folder (UTF-8 on Windows), empty when there is none.
// The caller asks at most once per process.
std::string QueryDocumentsFolder();

// The candidate inside the documents folder: `documents` + "QuorFX" + separator.
std::string DocumentsCandidate(const std::string& documents);

// Appends the fallback candidates, in search order, each ending with the separator.
void AppendFallbackFolders(std::vector<std::string>& folders);

// True when a file or folder exists at `path`.
bool EntryExists(const std::string& path);

// Opens `path` for binary append; nullptr when it cannot be opened.
std::FILE* OpenForAppend(const std::string& path);

// The local date and time as "%Y-%m-%d %H:%M:%S"; an empty string when the time is unknown.
void FormatLocalStamp(char* out, std::size_t size);

}  // namespace quor::diag::platform
