// A census of the GL objects of the current context: what exists now that did not before
// shows what a plug-in left behind after its instances were released.
#pragma once

#include <GL/glew.h>

#include <set>
#include <string>

namespace quortest {

// Names of every GL object of the current context, found by asking glIs* for each name up
// to a bound above the highest name in use.
struct GLCensus {
  std::set<GLuint> textures, framebuffers, programs, shaders, buffers, vertexArrays, queries;

  static GLCensus Take() {
    // Names are handed out from low numbers up; a fresh name marks how far to look.
    GLuint probe = 0;
    glGenTextures(1, &probe);
    glDeleteTextures(1, &probe);
    const GLuint limit = probe + 4096;
    GLCensus c;
    for (GLuint name = 1; name < limit; ++name) {
      if (glIsTexture(name)) c.textures.insert(name);
      if (glIsFramebuffer(name)) c.framebuffers.insert(name);
      if (glIsProgram(name)) c.programs.insert(name);
      if (glIsShader(name)) c.shaders.insert(name);
      if (glIsBuffer(name)) c.buffers.insert(name);
      if (glIsVertexArray(name)) c.vertexArrays.insert(name);
      if (glIsQuery(name)) c.queries.insert(name);
    }
    return c;
  }

  // Objects present here and absent in `before`, one line per kind.
  std::string Added(const GLCensus& before) const {
    std::string out;
    auto kind = [&out](const char* label, const std::set<GLuint>& now, const std::set<GLuint>& was) {
      for (GLuint name : now) {
        if (was.count(name) == 0) out += std::string(label) + " " + std::to_string(name) + "\n";
      }
    };
    kind("texture", textures, before.textures);
    kind("framebuffer", framebuffers, before.framebuffers);
    kind("program", programs, before.programs);
    kind("shader", shaders, before.shaders);
    kind("buffer", buffers, before.buffers);
    kind("vertex array", vertexArrays, before.vertexArrays);
    kind("query", queries, before.queries);
    return out;
  }
};

}  // namespace quortest
