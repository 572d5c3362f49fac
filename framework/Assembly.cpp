#include "framework/Assembly.h"

#include <cstring>

#include "quorfx_gl_glsl.h"

namespace quor {
namespace {

const char* const kDeclarations =
    "\nvec2 fxUV;\n"
    "vec2 fxUV0;\n"
    "uniform sampler2D revealField;\n"
    "uniform sampler2D inertiaField;\n"
    "uniform float fxInertiaPre;\n"
    "uniform sampler2D reliefField;\n";

const char* const kPreHeader =
    "#define FX_PRE 1\n"
    "vec2 fxUV;\n"
    "vec2 fxUV0;\n"
    "uniform sampler2D revealField;\n";

const char* const kStateHeader =
    "#define FX_STATE 1\n"
    "vec2 fxUV;\n"
    "vec2 fxUV0;\n"
    "uniform sampler2D revealField;\n";

const char* const kPreMain =
    "\nvoid main() { fragColor = clamp( fxPre( i_uv / maxUV ), vec4( -65000.0 ), vec4( 65000.0 ) ); }\n";
const char* const kStateMain =
    "\nvoid main() { fragColor = clamp( fxState( i_uv / maxUV ), vec4( 0.0 ), vec4( 65000.0 ) ); }\n";

struct Rule {
  const char* name;
  const char* replacement;
};

// Order matters: log2 before log, so that no rule renames an earlier one's result.
constexpr Rule kRules[] = {
    {"smoothstep", "fxSmoothstep"}, {"normalize", "fxNormalize"}, {"inversesqrt", "inversesqrt"},
    {"sqrt", "fxSqrt"},             {"pow", "fxPow"},             {"atan", "fxAtan"},
    {"log2", "fxLog2"},             {"log", "fxLog"},
};

bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

void ApplyRule(std::string& text, const std::string& name, const std::string& replacement) {
  std::size_t p = text.find(name);
  while (p != std::string::npos) {
    bool counts = p == 0 || (!IsAsciiAlnum(text[p - 1]) && text[p - 1] != '.' && text[p - 1] != '_');
    std::size_t i = p + name.size();
    if (i >= text.size()) counts = false;
    if (counts) {
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
      if (i < text.size() && text[i] == '(') {
        text.replace(p, name.size(), replacement);
        p += replacement.size() - 1;
      }
    }
    p = text.find(name, p + 1);
  }
}

std::string AssembleSideProgram(const std::string& effectText, const char* header, const char* mainLine) {
  std::string body = glsl::common_glsl;
  body += RenameEntry(effectText, "void fxUnusedMainQuor()");
  body += mainLine;
  std::string out = header;
  out += glsl::safe_math_glsl;
  out += SafeMathRewrite(std::move(body));
  return out;
}

}  // namespace

std::string RenameEntry(std::string text, const char* entry) {
  static const char kMain[] = "void main()";
  const std::size_t p = text.find(kMain);
  if (p != std::string::npos) text.replace(p, sizeof(kMain) - 1, entry);
  return text;
}

std::string RenameCoordinates(std::string text) {
  std::size_t p = text.find("i_uv");
  while (p != std::string::npos) {
    text.replace(p, 4, "fxUV");
    p = text.find("i_uv", p + 4);
  }
  return text;
}

std::string SafeMathRewrite(std::string text) {
  for (const Rule& rule : kRules) ApplyRule(text, rule.name, rule.replacement);
  return text;
}

std::string AssembleMainText(const std::string& effectText, const AssemblySwitches& switches,
                             const std::string& pins) {
  std::string effect = RenameCoordinates(RenameEntry(effectText, "void fxMainQuor()"));
  std::string out = "#define FX_GENERIC_INERTIA ";
  out += switches.genericInertia ? "1" : "0";
  out += "\n#define FX_MAKE_3D ";
  out += switches.make3D ? "1" : "0";
  out += "\n#define FX_MOTION_REVEAL ";
  out += switches.motionReveal ? "1" : "0";
  out += kDeclarations;
  out += pins;
  std::string body = glsl::common_glsl;
  body += effect;
  body += glsl::wrapper_main_glsl;
  out += glsl::safe_math_glsl;
  out += SafeMathRewrite(std::move(body));
  return out;
}

std::string AssemblePreText(const std::string& effectText) {
  return AssembleSideProgram(effectText, kPreHeader, kPreMain);
}

std::string AssembleStateText(const std::string& effectText) {
  return AssembleSideProgram(effectText, kStateHeader, kStateMain);
}

}  // namespace quor
