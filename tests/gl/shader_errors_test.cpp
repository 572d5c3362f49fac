// Compile and link failures: reported with the stage's prefix on the debugger output
// (stderr here) and echoed on stdout, no GL object left behind, nothing cached.
#include <gtest/gtest.h>

#include <string>

#include "ffgl/QSPlugin.h"
#include "ffgl/Shader.h"
#include "framework/FXBase.h"
#include "framework/gl/Pass.h"
#include "framework/gl/SharedProgramCache.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/PartPrograms.h"

namespace {

class ShaderErrors : public quortest::GLTest {};

const char* const kGoodFragment = "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
const char* const kBadFragment = "#version 410 core\nout vec4 c;\nvoid main() { c = undefinedThing; }\n";
const char* const kBadVertex = "#version 410 core\nvoid main() { gl_Position = nothingHere; }\n";
// Compiles, but has no entry point: only the link can tell.
const char* const kUnlinkableFragment = "#version 410 core\nout vec4 c;\nvoid helper() { c = vec4(1.0); }\n";

// GL has no call that lists shader objects, so each name from 1 to 4095 is asked in turn; this
// relies on the driver handing out small names. One left by an earlier test in the same context
// counts too.
bool AnyShaderObjectAlive() {
  for (GLuint name = 1; name < 4096; ++name) {
    if (glIsShader(name)) return true;
  }
  return false;
}

TEST_F(ShaderErrors, EachStageReportsWithItsPrefixAndLeavesNothing) {
  quor::SharedProgramCache::Install();
  struct Case {
    const char* what;
    const char* vertex;
    const char* fragment;
    const char* prefix;
  };
  // Each row breaks one stage only. The link row's two stages both compile, so the missing main()
  // shows up at the link, whose report carries the fragment prefix as well.
  const Case cases[] = {
      {"vertex", kBadVertex, kGoodFragment, "Vertex Shader error: "},
      {"fragment", ffglqs::kEffectVertexShader, kBadFragment, "Fragment Shader error: "},
      {"link", quor::PassVertexShader(), kUnlinkableFragment, "Fragment Shader error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Counted afresh for each case, so entries already in the cache do not matter: only a change
    // made by this compile does.
    const int entries = quor::SharedProgramCache::Instance().EntryCount();
    ffgl::Shader shader;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const bool ok = shader.Compile(c.vertex, c.fragment);
    // Both captures end before the first check, or gtest's own failure messages would be swallowed
    // with the output.
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(shader.IsReady());
    // rfind from position 0 matches only at the very start, so nothing may precede the prefix on
    // stderr; on stdout it may stand anywhere.
    EXPECT_EQ(err.rfind(c.prefix, 0), 0u) << err;
    EXPECT_NE(out.find(c.prefix), std::string::npos) << out;
    // A shader flagged for deletion lives on while attached, so a program left behind with its
    // stages would be caught here too.
    EXPECT_FALSE(AnyShaderObjectAlive());
    EXPECT_EQ(quor::SharedProgramCache::Instance().EntryCount(), entries);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

quor::EffectOptions With3D() {
  quor::EffectOptions options;
  options.make3D = true;
  return options;
}

// An effect whose text does not compile makes the instance's GL initialisation fail and
// clean up after itself.
class BrokenEffect : public quor::FXBase {
 public:
  BrokenEffect() { BuildEffect("void main() { fragColor = vec4(notDeclared); }", With3D()); }
};

// DeInitGL is never called, so the checks after InitGL see only what the failed initialisation
// cleaned up itself.
TEST_F(ShaderErrors, BrokenEffectFailsInitialisation) {
  BrokenEffect effect;
  const FFGLViewportStruct viewport{0, 0, 32, 18};
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(effect.InitGL(&viewport), ffgl::FF_FAIL);
  const std::string err = testing::internal::GetCapturedStderr();
  // The text is not needed, but the capture has to end: gtest allows one per stream at a time.
  testing::internal::GetCapturedStdout();
  EXPECT_NE(err.find("Fragment Shader error: "), std::string::npos);
  EXPECT_FALSE(effect.mainPass.Program(quor::MainPass::kFullVariant).IsReady());
  EXPECT_FALSE(quortest::AnyReady(effect.mask.Programs()));
  EXPECT_FALSE(AnyShaderObjectAlive());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
