// One real OpenGL 4.1 core context for the whole test process, created on
// first use (EGL, surfaceless, GLEW loaded), plus the paths of the plug-ins
// under test. Derive GL tests from GLTest so each starts with it current.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/lib/GLContext.h"

namespace quortest {

class GLTestContext {
 public:
  // The shared context, made current on the calling thread. Throws
  // quorhost::HostError when no context can be made (every test then fails
  // with that message instead of crashing in GL).
  static GLTestContext& Get();

  void makeCurrent() const { context_.makeCurrent(); }
  const quorhost::GLContext& context() const { return context_; }
  // Another context (not made current). With shareObjects it shares textures,
  // buffers and programs with the shared one; VAOs and FBOs never are.
  std::unique_ptr<quorhost::GLContext> createContext(bool shareObjects = false) const;

  // $QUOR_PLUGIN: the plug-in under test ("" when unset).
  static std::string PluginPath();
  // $QUOR_TEST_PLUGIN_DIR/<name>.so, e.g. TestPluginPath("passthrough") ("" when unset).
  static std::string TestPluginPath(const std::string& name);

 private:
  GLTestContext();
  quorhost::GLContext context_;
};

// Fixture base: the shared context current and no GL error pending before each test.
class GLTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

}  // namespace quortest
