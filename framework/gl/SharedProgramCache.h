// Process-wide cache of linked programs keyed by GL context and source texts, so that
// every distinct program compiles once per context however many instances use it.
#pragma once

#include <GL/glew.h>

#include <string>
#include <vector>

#include "ffgl/Shader.h"

namespace quor {

class SharedProgramCache final : public ffgl::ProgramProvider {
 public:
  static SharedProgramCache& Instance();
  // Makes every shader object of the process go through the cache.
  static void Install();

  GLuint Acquire(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                 const std::vector<std::string>& varyings) override;
  void Release(GLuint program) override;
  // Programs begun here are shared from the start: a second holder of the same texts joins
  // the build instead of starting another.
  GLuint Begin(const std::string& vertex, const std::string& geometry, const std::string& fragment,
               const std::vector<std::string>& varyings) override;
  int Poll(GLuint program, bool wait) override;
  GLuint AcquireIfReady(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                        const std::vector<std::string>& varyings) override;

  // For tests: entries alive, compiles made so far, and an entry's reference count.
  int EntryCount() const;
  unsigned CompileCount() const;
  int RefCount(GLuint program) const;

 private:
  SharedProgramCache() = default;
};

}  // namespace quor
