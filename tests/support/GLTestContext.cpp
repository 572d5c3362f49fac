#include "GLTestContext.h"

#include <GL/glew.h>

#include <cstdlib>

#include "host/lib/GLLoader.h"
#include "host/lib/HostError.h"

namespace quortest {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

quorhost::GLContext MakeContext() {
  // ctest sets these; a test binary started by hand gets the same 4.1 driver.
  setenv("MESA_GL_VERSION_OVERRIDE", "4.1", 0);
  setenv("MESA_GLSL_VERSION_OVERRIDE", "410", 0);
  return quorhost::GLContext();
}

}  // namespace

GLTestContext::GLTestContext() : context_(MakeContext()) {
  context_.makeCurrent();
  std::string error;
  if (!quorhost::InitGLLoader(&error)) throw quorhost::HostError(error);
}

GLTestContext& GLTestContext::Get() {
  // Never destroyed: tearing a context down while the driver's own exit
  // handlers run is asking for trouble, and the process ends right after.
  static std::string failure;
  static GLTestContext* instance = nullptr;
  if (instance == nullptr && failure.empty()) {
    try {
      instance = new GLTestContext();
    } catch (const std::exception& e) {
      failure = std::string("GLTestContext: ") + e.what();
    }
  }
  if (instance == nullptr) throw quorhost::HostError(failure);
  instance->makeCurrent();
  return *instance;
}

std::unique_ptr<quorhost::GLContext> GLTestContext::createContext(bool shareObjects) const {
  return std::make_unique<quorhost::GLContext>(shareObjects ? &context_ : nullptr);
}

std::string GLTestContext::PluginPath() { return Env("QUOR_PLUGIN"); }

std::string GLTestContext::TestPluginPath(const std::string& name) {
  const std::string dir = Env("QUOR_TEST_PLUGIN_DIR");
  return dir.empty() ? std::string() : dir + "/" + name + ".so";
}

void GLTest::SetUp() {
  try {
    GLTestContext::Get();
  } catch (const std::exception& e) {
    GTEST_FAIL() << e.what();
  }
  while (glGetError() != GL_NO_ERROR) {
  }
}

}  // namespace quortest
