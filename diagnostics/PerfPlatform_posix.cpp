// Performance-log platform calls for Linux and other POSIX systems. The documents folder is the
// XDG one; the single fallback is ~/Documents. Paths are used as they are, without conversion.
#include "diagnostics/PerfPlatform.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace quor::diag::platform {
namespace {

// An environment variable's value, empty when unset.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// Drops trailing separators, keeping a lone "/".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The XDG_DOCUMENTS_DIR entry of user-dirs.dirs: a quoted path that is either absolute or starts
// with "$HOME". Empty when the file, the entry or a usable value is missing.
std::string DocumentsFromUserDirs(const std::string& home) {
  std::string configHome = Env("XDG_CONFIG_HOME");
  if (configHome.empty() || configHome[0] != '/') {
    if (home.empty()) return {};
    configHome = home + "/.config";
  }
  std::ifstream file(WithoutTrailingSlash(configHome) + "/user-dirs.dirs");
  static const std::string kKey = "XDG_DOCUMENTS_DIR";
  std::string line, found;
  while (std::getline(file, line)) {
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, kKey.size(), kKey) != 0) continue;
    at = line.find_first_not_of(" \t", at + kKey.size());
    if (at == std::string::npos || line[at] != '=') continue;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos) continue;
    std::string value;
    if (line[at] == '"') {
      bool closed = false;
      for (std::size_t i = at + 1; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
          value += line[++i];
        } else if (line[i] == '"') {
          closed = true;
          break;
        } else {
          value += line[i];
        }
      }
      if (!closed) continue;
    } else {
      value = line.substr(at, line.find_last_not_of(" \t\r") + 1 - at);
    }
    found = value;  // the last entry wins, as for a shell that sources the file
  }
  static const std::string kHome = "$HOME";
  if (found.compare(0, kHome.size(), kHome) == 0 && (found.size() == kHome.size() || found[kHome.size()] == '/')) {
    if (home.empty()) return {};
    return home + found.substr(kHome.size());
  }
  return !found.empty() && found[0] == '/' ? found : std::string();
}

}  // namespace

std::string QueryDocumentsFolder() {
  std::string documents = Env("XDG_DOCUMENTS_DIR");
  const std::string home = WithoutTrailingSlash(Env("HOME"));
  if (documents.empty()) documents = DocumentsFromUserDirs(home);
  if (documents.empty() && !home.empty()) documents = home + "/Documents";
  return WithoutTrailingSlash(documents);
}

std::string DocumentsCandidate(const std::string& documents) {
  return documents == "/" ? "/QuorFX/" : documents + "/QuorFX/";
}

void AppendFallbackFolders(std::vector<std::string>& folders) {
  const std::string home = WithoutTrailingSlash(Env("HOME"));
  if (!home.empty()) folders.push_back((home == "/" ? std::string() : home) + "/Documents/QuorFX/");
}

bool EntryExists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

std::FILE* OpenForAppend(const std::string& path) { return std::fopen(path.c_str(), "ab"); }

void FormatLocalStamp(char* out, std::size_t size) {
  if (size == 0) return;
  out[0] = '\0';
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr || std::strftime(out, size, "%Y-%m-%d %H:%M:%S", &local) == 0)
    out[0] = '\0';
}

}  // namespace quor::diag::platform
