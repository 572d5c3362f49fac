// Performance-log platform calls for Windows. The documents folder comes from the shell, reached
// at run time so that the library does not link shell32; narrow paths (UTF-8 from the shell,
// ANSI from the environment) become UTF-16 just before each file call.
#include "diagnostics/PerfPlatform.h"

#include <windows.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
#include <ctime>

namespace quor::diag::platform {
namespace {

// UTF-8 first, rejecting invalid sequences; otherwise the ANSI code page.
std::wstring WidePath(const std::string& path) {
  if (path.empty()) return {};
  const int length = static_cast<int>(path.size());
  const struct {
    UINT codePage;
    DWORD flags;
  } attempts[] = {{CP_UTF8, MB_ERR_INVALID_CHARS}, {CP_ACP, 0}};
  for (const auto& attempt : attempts) {
    const int wide = MultiByteToWideChar(attempt.codePage, attempt.flags, path.data(), length, nullptr, 0);
    if (wide <= 0) continue;
    std::wstring out(static_cast<std::size_t>(wide), L'\0');
    if (MultiByteToWideChar(attempt.codePage, attempt.flags, path.data(), length, &out[0], wide) == wide) return out;
  }
  return {};
}

std::string Utf8(const wchar_t* text) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], bytes, nullptr, nullptr) != bytes) return {};
  out.pop_back();  // the terminating zero
  return out;
}

}  // namespace

std::string QueryDocumentsFolder() {
  HMODULE shell = LoadLibraryA("shell32.dll");
  if (shell == nullptr) return {};
  using GetFolderPathFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
  // Through the generic function type, which converts to any other without a warning.
  const auto getFolderPath = reinterpret_cast<GetFolderPathFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(shell, "SHGetFolderPathW")));
  std::string documents;
  if (getFolderPath != nullptr) {
    const int kPersonal = 5;  // CSIDL_PERSONAL
    wchar_t buffer[MAX_PATH] = {};
    if (SUCCEEDED(getFolderPath(nullptr, kPersonal, nullptr, 0, buffer))) documents = Utf8(buffer);
  }
  FreeLibrary(shell);
  return documents;
}

std::string DocumentsCandidate(const std::string& documents) { return documents + "\\QuorFX\\"; }

void AppendFallbackFolders(std::vector<std::string>& folders) {
  for (const char* name : {"OneDrive", "USERPROFILE", "PUBLIC"}) {
    if (const char* value = std::getenv(name)) folders.push_back(std::string(value) + "\\Documents\\QuorFX\\");
  }
}

bool EntryExists(const std::string& path) {
  struct _stat64 status;
  return _wstat64(WidePath(path).c_str(), &status) == 0;
}

std::FILE* OpenForAppend(const std::string& path) { return _wfopen(WidePath(path).c_str(), L"ab"); }

void FormatLocalStamp(char* out, std::size_t size) {
  if (size == 0) return;
  out[0] = '\0';
  const __time64_t now = _time64(nullptr);
  const std::tm* local = _localtime64(&now);
  if (local == nullptr || std::strftime(out, size, "%Y-%m-%d %H:%M:%S", local) == 0) out[0] = '\0';
}

}  // namespace quor::diag::platform
