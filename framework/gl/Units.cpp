/*
 * Writes the debris limits out as GLSL text and splices such lines into shader sources.
 */
#include "framework/gl/Units.h"

namespace quor {

std::string GlslLimits() {
  return "#define FX_DEBRIS_PIECES " + std::to_string(kDebrisPieces) + "\n#define FX_DEBRIS_ATLAS_COLUMNS " +
         std::to_string(kDebrisAtlasColumns) + "\n#define FX_DEBRIS_ATLAS_ROWS " + std::to_string(kDebrisAtlasRows) +
         "\n";
}

std::string InsertBelowVersion(const char* text, const std::string& lines) {
  // A null text counts as empty; with no newline the lines go at the end.
  std::string out = text != nullptr ? text : "";
  const std::size_t eol = out.find('\n');
  out.insert(eol == std::string::npos ? out.size() : eol + 1, lines);
  return out;
}

}  // namespace quor
