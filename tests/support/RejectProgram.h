// A program provider that hands out every program but the one with a given fragment text,
// as a driver that rejects that text would: the instance meets a failed compile wherever it
// asks for that program. Installed while it lives, until Restore.
#pragma once

#include <GL/glew.h>

#include <string>
#include <utility>
#include <vector>

#include "ffgl/Shader.h"
#include "framework/gl/SharedProgramCache.h"

namespace quortest {

class RejectProgram : public ffgl::ProgramProvider {
 public:
  explicit RejectProgram(std::string fragment) : fragment_(std::move(fragment)) { ffgl::SetProgramProvider(this); }
  ~RejectProgram() override { Restore(); }
  RejectProgram(const RejectProgram&) = delete;
  RejectProgram& operator=(const RejectProgram&) = delete;

  // The shared cache hands out programs again, this one too.
  void Restore() {
    if (ffgl::GetProgramProvider() == this) quor::SharedProgramCache::Install();
  }
  GLuint Acquire(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                 const std::vector<std::string>& varyings) override {
    if (fragment == fragment_) {
      ++rejected;
      return 0;
    }
    return quor::SharedProgramCache::Instance().Acquire(vertex, geometry, fragment, varyings);
  }
  void Release(GLuint program) override { quor::SharedProgramCache::Instance().Release(program); }

  int rejected = 0;  // how many times the program was asked for

 private:
  std::string fragment_;
};

}  // namespace quortest
