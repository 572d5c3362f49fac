// quor-host info: a plug-in as discovery sees it, with its parameter table.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "QuorVersion.h"
#include "host/cli/PluginIdentity.h"
#include "host/lib/HostError.h"
#include "host/lib/ImageIO.h"
#include "host/lib/LoadedPlugin.h"
#include "host/tool/Commands.h"

namespace quorhost::tool {
namespace {

// Default stream formatting keeps six significant digits and drops trailing zeros: 0.5 gives
// "0.5", 1 gives "1", 1234567 gives "1.23457e+06". It suits display, not reading the exact value
// back.
std::string FormatFloat(float v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

}  // namespace

int Info(const Options& o) {
  LoadedPlugin plugin(o.plugins[0]);
  const PluginDescription& d = plugin.description();
  cli::PrintIdentity(plugin, "plug-in", cli::IdentityLines::Full);
  // The release this tool came with: beside the plug-in's own version it tells a mismatch.
  std::printf("quor-host     %s\n", quor::version::kText);
  if (!o.thumbnail.empty()) {
    // Asking for a thumbnail the plug-in lacks ends the command here, after the identity lines are
    // printed but before the parameter table.
    if (d.thumbnail.empty()) throw HostError(d.path + " has no thumbnail to write to " + o.thumbnail);
    WritePng(o.thumbnail, d.thumbnail);
    std::printf("wrote         %s\n", o.thumbnail.c_str());
  }
  std::printf("parameters    %zu\n", d.parameters.size());
  if (d.parameters.empty()) return 0;

  struct Row {
    std::string index, name, display, group, type, range, def, options;
  };
  std::vector<Row> rows;
  // The header is an ordinary row, so the width pass below also makes room for the column titles.
  rows.push_back({"#", "name", "display", "group", "type", "range", "default", "options"});
  for (const ParameterInfo& p : d.parameters) {
    Row row{std::to_string(p.index), p.name, p.displayName, p.group, ParameterTypeName(p.type), "", "", ""};
    if (p.isOption()) {
      // Labels with blanks are quoted so the list stays readable.
      for (size_t i = 0; i < p.optionLabels.size(); ++i) {
        const std::string& label = p.optionLabels[i];
        // A comma or an equals sign also forces quotes, since the list uses both as separators:
        // values 1 and 2 may print as Full=1, "Half size"=2. A label with no matching value shows
        // 0.
        const bool quote = label.find_first_of(" ,=") != std::string::npos;
        row.options += (i ? ", " : "") + (quote ? "\"" + label + "\"" : label) + "=" +
                       FormatFloat(i < p.optionValues.size() ? p.optionValues[i] : 0.0f);
      }
      const std::string label = p.labelFor(p.defaultValue);
      // A default that matches no label is shown as its number.
      row.def = label.empty() ? FormatFloat(p.defaultValue) : label;
    } else if (p.isText()) {
      row.def = "\"" + p.defaultText + "\"";
    } else {
      row.range = FormatFloat(p.min) + " to " + FormatFloat(p.max);
      row.def = FormatFloat(p.defaultValue);
    }
    // The marker goes into the last column, set off by two blanks when option labels are already
    // there.
    if (!p.visible) row.options += row.options.empty() ? "[hidden]" : "  [hidden]";
    rows.push_back(row);
  }
  // Seven widths for eight columns: options comes last, so nothing has to line up after it.
  size_t w[7] = {0, 0, 0, 0, 0, 0, 0};
  for (const Row& r : rows) {
    const std::string* cells[7] = {&r.index, &r.name, &r.display, &r.group, &r.type, &r.range, &r.def};
    for (int c = 0; c < 7; ++c) w[c] = std::max(w[c], cells[c]->size());
  }
  std::printf("\n");
  for (const Row& r : rows) {
    // The index is right-aligned. Each width is the maximum over these same rows, so the unsigned
    // subtraction cannot wrap below zero.
    std::string line = std::string(w[0] - r.index.size(), ' ') + r.index;
    const std::string* cells[6] = {&r.name, &r.display, &r.group, &r.type, &r.range, &r.def};
    // This array leaves out the index, so cell c belongs to width c + 1: the name at 0 is padded
    // to w[1].
    for (int c = 0; c < 6; ++c) line += "  " + *cells[c] + std::string(w[c + 1] - cells[c]->size(), ' ');
    line += "  " + r.options;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

}  // namespace quorhost::tool
