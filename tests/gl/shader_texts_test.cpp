// Every program the plug-in can build is portable GLSL 4.10: the texts are gathered from a
// real instance (its GL initialisation and its whole program preparation) and checked for
// what Mesa accepts at "#version 410 core" but macOS or Windows drivers reject. With
// QUOR_SHADER_DUMP set they are also written there, one file a stage, for the Khronos
// reference compiler (tests/glsl_reference_check.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "debris/DebrisLayer.h"
#include "framework/gl/Pass.h"
#include "framework/gl/SharedProgramCache.h"
#include "plugin/Wexa_Plixet.h"
#include "tests/support/GLStateAssert.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/PreparedInit.h"
#include "host/lib/HostFramebuffer.h"

namespace {

// Passes every request on to the cache and keeps the texts.
class RecordingProvider : public ffgl::ProgramProvider {
 public:
  RecordingProvider() { ffgl::SetProgramProvider(this); }
  ~RecordingProvider() override { quor::SharedProgramCache::Install(); }
  GLuint Acquire(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                 const std::vector<std::string>& varyings) override {
    texts.insert({vertex, fragment});
    return quor::SharedProgramCache::Instance().Acquire(vertex, geometry, fragment, varyings);
  }
  GLuint Begin(const std::string& vertex, const std::string& geometry, const std::string& fragment,
               const std::vector<std::string>& varyings) override {
    texts.insert({vertex, fragment});
    return quor::SharedProgramCache::Instance().Begin(vertex, geometry, fragment, varyings);
  }
  int Poll(GLuint program, bool wait) override { return quor::SharedProgramCache::Instance().Poll(program, wait); }
  GLuint AcquireIfReady(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                        const std::vector<std::string>& varyings) override {
    texts.insert({vertex, fragment});
    return quor::SharedProgramCache::Instance().AcquireIfReady(vertex, geometry, fragment, varyings);
  }
  void Release(GLuint program) override { quor::SharedProgramCache::Instance().Release(program); }

  std::set<std::pair<std::string, std::string>> texts;  // vertex, fragment
};

std::string WithoutComments(const std::string& text) {
  static const std::regex comments(R"(//[^\n]*|/\*[\s\S]*?\*/)");
  return std::regex_replace(text, comments, " ");
}

struct Rule {
  const char* what;
  std::regex pattern;
};

// What neither Mesa nor the reference compiler rejects at 4.10 core, but drivers do.
std::vector<std::string> PortabilityFaults(const std::string& text) {
  static const std::vector<Rule> rules = {
      {"texture2D (removed in the core profile)", std::regex(R"(\btexture2D\b)")},
      {"gl_FragColor (removed in the core profile)", std::regex(R"(\bgl_FragColor\b)")},
      {"varying/attribute (removed in the core profile)", std::regex(R"(\b(varying|attribute)\b)")},
      {"layout(binding) (GLSL 4.20)", std::regex(R"(layout\s*\([^)]*\bbinding\b)")},
      {"layout(location) on a uniform (GLSL 4.30)", std::regex(R"(layout\s*\([^)]*\blocation\b[^)]*\)\s*uniform\b)")},
  };
  std::vector<std::string> faults;
  const std::string code = WithoutComments(text);
  for (const Rule& rule : rules) {
    if (std::regex_search(code, rule.pattern)) faults.push_back(rule.what);
  }
  static const std::regex version(R"(#\s*version[^\n]*)");
  int versions = 0;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), version); it != std::sregex_iterator(); ++it) {
    ++versions;
    if (it->str() != "#version 410 core") faults.push_back("a version line other than 410 core: " + it->str());
  }
  if (versions != 1) faults.push_back("not exactly one version line");
  return faults;
}

class ShaderTexts : public quortest::GLTest {};

TEST_F(ShaderTexts, TheCheckFindsWhatDriversReject) {
  EXPECT_TRUE(PortabilityFaults("#version 410 core\n// texture2D in a comment\nvoid main() {}\n").empty());
  EXPECT_EQ(PortabilityFaults("#version 410 core\nvoid main() { vec4 c = texture2D(t, uv); }\n").size(), 1u);
  EXPECT_EQ(PortabilityFaults("#version 410 core\nlayout(binding = 2) uniform sampler2D t;\n").size(), 1u);
  EXPECT_EQ(PortabilityFaults("#version 410 core\nlayout(location = 1) uniform float f;\n").size(), 1u);
  EXPECT_TRUE(PortabilityFaults("#version 410 core\nlayout(location = 0) in vec4 p;\n").empty());
  EXPECT_EQ(PortabilityFaults("#version 430 core\nvoid main() {}\n").size(), 1u);
}

TEST_F(ShaderTexts, EveryProgramThePlugInCanBuildIsPortable) {
  Wexa_Plixet fx;  // installs the cache as every instance does: record behind it
  RecordingProvider recorder;
  quorhost::HostFramebuffer host(64, 36);
  host.bind();
  const FFGLViewportStruct viewport = host.viewport();
  ASSERT_EQ(quortest::AsHostCall([&] { return quortest::InitPrepared(fx, &viewport); }), ffgl::FF_SUCCESS);
  quortest::AsHostCall([&] { fx.DeInitGL(); });
  // The debris drawing made for each shape, which a frame with debris asks for.
  for (int shape = 0; shape < quor::kDebrisShapes; ++shape) {
    ffgl::Shader program;
    EXPECT_TRUE(quortest::AsHostCall(
        [&] { return program.Compile(quor::PassVertexShader(), quor::DebrisShapeProgramText(shape)); }))
        << "shape " << shape;
    quortest::AsHostCall([&] { program.FreeGLResources(); });
  }

  const char* dump = std::getenv("QUOR_SHADER_DUMP");
  std::set<std::string> stages;
  for (const auto& [vertex, fragment] : recorder.texts) {
    stages.insert("vert\n" + vertex);
    stages.insert("frag\n" + fragment);
  }
  int n = 0;
  for (const std::string& stage : stages) {
    const std::string kind = stage.substr(0, 4);
    const std::string text = stage.substr(5);
    for (const std::string& fault : PortabilityFaults(text)) ADD_FAILURE() << kind << " text " << n << ": " << fault;
    if (dump != nullptr) std::ofstream(std::string(dump) + "/" + std::to_string(n) + "." + kind) << text;
    ++n;
  }
  // The twelve main programs, the analysis, reveal, inertia, blit and debris passes, and the
  // nine shapes' drawings.
  EXPECT_GE(recorder.texts.size(), 37u);
  std::printf("%zu programs, %d distinct stage texts checked\n", recorder.texts.size(), n);
}

}  // namespace
