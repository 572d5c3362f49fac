#include "host/cli/PluginIdentity.h"

#include <cstdio>

namespace quorhost::cli {

void PrintIdentity(const LoadedPlugin& plugin, const char* pathLabel, IdentityLines lines) {
  const PluginDescription& d = plugin.description();
  const bool full = lines == IdentityLines::Full;
  std::printf("%-14s%s\n", pathLabel, d.path.c_str());
  std::printf("id            %s\n", d.id.c_str());
  std::printf("name          %s\n", d.name.c_str());
  std::printf("type          %s (%u)\n", PluginTypeName(d.type), d.type);
  std::printf("API version   %u.%u\n", d.apiMajor, d.apiMinor);
  if (full && d.hasExtendedInfo) {
    std::printf("version       %u.%u\n", d.pluginMajor, d.pluginMinor);
    std::printf("description   %s\n", d.description.c_str());
    std::printf("about         %s\n", d.about.c_str());
  } else if (full) {
    std::printf("version       (no extended info)\n");
  }
  std::printf("inputs        %u to %u\n", d.minInputs, d.maxInputs);
  std::printf("wants time    %s\n", d.wantsTime ? "yes" : "no");
  if (full) std::printf("top-left tex  %s\n", d.topLeftTextures ? "yes" : "no");
  std::printf("log callback  %s\n", plugin.library().hasSetLogCallback() ? "exported" : "not exported");
  if (d.thumbnail.empty())
    std::printf("thumbnail     none\n");
  else
    std::printf("thumbnail     %dx%d\n", d.thumbnail.width, d.thumbnail.height);
}

}  // namespace quorhost::cli
