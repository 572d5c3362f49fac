// "Passthrough": the smallest honest FFGL 2.1 effect, written straight against
// the binary interface with no framework. It copies its input to the host's
// frame buffer. It is the baseline the benchmarks divide by and the plug-in
// the host's own tests drive.
#include <GL/glew.h>

#include <cstdio>
#include <new>

#include "ffgl/FFGL.h"

namespace {

using namespace ffgl;

// plugMain hands out the addresses of these two tables, so they have static lifetime and a host
// can go on reading them after the call returns.
const PluginInfoStruct kInfo = {2, 1, {'P', 'A', 'S', 'S'}, "Passthrough", FF_EFFECT};
const PluginExtendedInfoStruct kExtendedInfo = {1, 0, "Copies its input to the output",
                                                "Baseline test effect of the Quor Plixet project", 0, nullptr};

// No vertex buffer is read: ids 0, 1 and 2 give the corners (-1,-1), (3,-1) and (-1,3), with uv
// (0,0), (2,0) and (0,2). Clipping cuts away what lies beyond the viewport.
const char kVertexShader[] = R"(#version 410 core
out vec2 uv;
void main() {
  // One triangle that covers the viewport; uv runs 0..1 across the visible part.
  vec2 p = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
  uv = p * 0.5 + 0.5;
  gl_Position = vec4(p, 0.0, 1.0);
}
)";

const char kFragmentShader[] = R"(#version 410 core
uniform sampler2D inputTexture;
uniform vec2 maxUV;  // the used part of a texture that may be larger than its picture
in vec2 uv;
out vec4 fragColor;
void main() {
  fragColor = texture(inputTexture, uv * maxUV);
}
)";

// The address of this struct is the instance id the host holds, from Instantiate until
// FF_DEINSTANTIATE_GL deletes it. Zero in program or vertexArray means nothing to delete.
struct Instance {
  GLuint program = 0;
  GLuint vertexArray = 0;
  GLint maxUVLocation = -1;
  FFGLViewportStruct viewport{};
  double hostTime = 0.0;
};

// The pointer member is cleared first because it is wider than UIntValue on 64-bit platforms;
// otherwise the upper bytes of the answer would be indeterminate.
FFMixed UInt(FFUInt32 v) {
  FFMixed r;
  r.PointerValue = nullptr;
  r.UIntValue = v;
  return r;
}

FFMixed Pointer(const void* p) {
  FFMixed r;
  r.PointerValue = const_cast<void*>(p);
  return r;
}

const FFMixed kFail = UInt(FF_FAIL);
const FFMixed kSuccess = UInt(FF_SUCCESS);

// Linux hosts need not have initialised GLEW; the first instance does it once
// for the process. A GLX-built GLEW under EGL reports "no GLX display" after it
// has loaded the core entry points, which is all this plug-in uses.
bool LoaderReady() {
  // -1 is not tried yet, 0 failed, 1 ready. A failure is remembered too, so later instances fail
  // without another attempt. The first call needs a current GL context.
  static int state = -1;
  if (state < 0) {
    glewExperimental = GL_TRUE;
    const GLenum result = glewInit();
    // The error code alone is not enough once the GLX case is accepted, so two entry points the
    // plug-in calls are tested as well.
    state = (result == GLEW_OK || result == GLEW_ERROR_NO_GLX_DISPLAY) && glCreateShader != nullptr &&
                    glGenVertexArrays != nullptr
                ? 1
                : 0;
    // glewInit can leave a GL error pending in a core profile; left there, it would make the
    // glGetError check at the end of InitGL reject the first instance.
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  return state == 1;
}

// Returns 0 on failure, a name GL never gives a shader. On success the caller owns the shader and
// must delete it.
GLuint Compile(GLenum stage, const char* source) {
  GLuint shader = glCreateShader(stage);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
    std::fprintf(stderr, "Passthrough: %s shader failed to compile: %s\n",
                 stage == GL_VERTEX_SHADER ? "vertex" : "fragment", log);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Needs the instance's context current. Zeroing the names makes a second call harmless, which
// happens when linking fails: InitGL releases, then Instantiate releases again.
void ReleaseGL(Instance* instance) {
  if (instance->program != 0) glDeleteProgram(instance->program);
  if (instance->vertexArray != 0) glDeleteVertexArrays(1, &instance->vertexArray);
  instance->program = 0;
  instance->vertexArray = 0;
}

bool InitGL(Instance* instance) {
  const GLuint vertex = Compile(GL_VERTEX_SHADER, kVertexShader);
  // Skipped when the vertex shader failed, so the single test for 0 below covers both stages.
  const GLuint fragment = vertex != 0 ? Compile(GL_FRAGMENT_SHADER, kFragmentShader) : 0;
  if (fragment == 0) {
    if (vertex != 0) glDeleteShader(vertex);
    return false;
  }
  instance->program = glCreateProgram();
  glAttachShader(instance->program, vertex);
  glAttachShader(instance->program, fragment);
  glLinkProgram(instance->program);
  glDeleteShader(vertex);  // the program keeps them alive as long as it needs them
  glDeleteShader(fragment);
  GLint ok = GL_FALSE;
  glGetProgramiv(instance->program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    char log[1024] = {};
    glGetProgramInfoLog(instance->program, sizeof log - 1, nullptr, log);
    std::fprintf(stderr, "Passthrough: program failed to link: %s\n", log);
    ReleaseGL(instance);
    return false;
  }
  instance->maxUVLocation = glGetUniformLocation(instance->program, "maxUV");
  glUseProgram(instance->program);
  // The sampler's unit is stored in the program, so setting it once is enough; Process binds the
  // input to the same unit 0. glUniform1i acts on the program in use, hence the glUseProgram pair.
  glUniform1i(glGetUniformLocation(instance->program, "inputTexture"), 0);
  glUseProgram(0);
  // Core profiles draw nothing without a vertex array, even an empty one.
  glGenVertexArrays(1, &instance->vertexArray);
  // GL keeps an error until it is read, so one check here covers the calls above. On false the
  // program and vertex array may still exist, and the caller releases them.
  return glGetError() == GL_NO_ERROR;
}

FFMixed Instantiate(const FFGLViewportStruct* viewport) {
  if (viewport == nullptr || !LoaderReady()) return kFail;
  // The non-throwing new turns a lack of memory into FF_FAIL instead of an exception crossing the
  // plug-in's binary interface.
  Instance* instance = new (std::nothrow) Instance;
  if (instance == nullptr) return kFail;
  instance->viewport = *viewport;
  if (!InitGL(instance)) {
    ReleaseGL(instance);
    delete instance;
    return kFail;
  }
  return Pointer(instance);
}

// Every check comes before the first GL call, so a refused frame leaves the host's state
// untouched.
FFMixed Process(Instance* instance, const ProcessOpenGLStruct* frame) {
  if (frame == nullptr || frame->numInputTextures < 1 || frame->inputTextures == nullptr ||
      frame->inputTextures[0] == nullptr)
    return kFail;
  const FFGLTextureStruct& input = *frame->inputTextures[0];
  // The hardware sizes are divisors for maxUV below.
  if (input.Handle == 0 || input.HardwareWidth == 0 || input.HardwareHeight == 0) return kFail;

  GLint hostViewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, hostViewport);
  glBindFramebuffer(GL_FRAMEBUFFER, frame->HostFBO);
  const FFGLViewportStruct& v = instance->viewport;
  glViewport(static_cast<GLint>(v.x), static_cast<GLint>(v.y), static_cast<GLsizei>(v.width),
             static_cast<GLsizei>(v.height));
  glUseProgram(instance->program);
  // A 640x480 picture in a 1024x512 texture gives maxUV (0.625, 0.9375), so sampling stops at the
  // picture's edge.
  glUniform2f(instance->maxUVLocation, static_cast<float>(input.Width) / static_cast<float>(input.HardwareWidth),
              static_cast<float>(input.Height) / static_cast<float>(input.HardwareHeight));
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, input.Handle);
  glBindVertexArray(instance->vertexArray);
  glDrawArrays(GL_TRIANGLES, 0, 3);

  // Hand the context back as the host gave it.
  glBindVertexArray(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, frame->HostFBO);
  glViewport(hostViewport[0], hostViewport[1], hostViewport[2], hostViewport[3]);
  return kSuccess;
}

// Minimum and maximum are both 1, matching Process, which refuses a frame without an input.
// Unlisted capabilities answer FF_FALSE, not FF_FAIL.
FFMixed Capability(FFUInt32 cap) {
  switch (cap) {
    case FF_CAP_SETTIME: return UInt(FF_TRUE);
    case FF_CAP_MINIMUM_INPUT_FRAMES:
    case FF_CAP_MAXIMUM_INPUT_FRAMES: return UInt(1);
    default: return UInt(FF_FALSE);
  }
}

FFMixed InstanceCall(FFUInt32 code, FFMixed input, Instance* instance) {
  switch (code) {
    case FF_PROCESS_OPENGL: return Process(instance, static_cast<const ProcessOpenGLStruct*>(input.PointerValue));
    case FF_DEINSTANTIATE_GL:
      // The GL objects go first, while their names can still be read; after the delete the host's
      // id is dangling.
      ReleaseGL(instance);
      delete instance;
      return kSuccess;
    case FF_SET_TIME:
      if (input.PointerValue == nullptr) return kFail;
      instance->hostTime = *static_cast<const double*>(input.PointerValue);
      return kSuccess;
    case FF_RESIZE:
      if (input.PointerValue == nullptr) return kFail;
      // Only stored here: Process sets the GL viewport from it on each frame, so no context is
      // needed for a resize.
      instance->viewport = *static_cast<const FFGLViewportStruct*>(input.PointerValue);
      return kSuccess;
    // Index 0 is the only input, and it always counts as in use.
    case FF_GET_INPUT_STATUS: return input.UIntValue == 0 ? UInt(FF_INPUT_INUSE) : kFail;
    case FF_SET_BEATINFO:
    case FF_SET_HOSTINFO:
    case FF_SET_SAMPLERATE:
    case FF_CONNECT:
    case FF_DISCONNECT: return kSuccess;
    default: return kFail;  // no parameters, nothing else to answer
  }
}

}  // namespace

FFGL_EXPORT FFMixed plugMain(FFUInt32 code, FFMixed input, FFInstanceID instanceID) {
  switch (code) {
    case FF_GET_INFO: return Pointer(&kInfo);
    case FF_GET_EXTENDED_INFO: return Pointer(&kExtendedInfo);
    // Nothing is set up here; GLEW loading waits for FF_INSTANTIATE_GL, since it needs a current
    // context.
    case FF_INITIALISE_V2:
    case FF_DEINITIALISE: return kSuccess;
    case FF_GET_NUM_PARAMETERS: return UInt(0);
    case FF_GET_PLUGIN_CAPS: return Capability(input.UIntValue);
    case FF_INSTANTIATE_GL: return Instantiate(static_cast<const FFGLViewportStruct*>(input.PointerValue));
    default:
      // The codes above work without an instance; everything from here on dereferences one, so
      // InstanceCall can rely on a non-null pointer.
      if (instanceID == nullptr) return kFail;
      return InstanceCall(code, input, static_cast<Instance*>(instanceID));
  }
}
