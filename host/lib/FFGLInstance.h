// One plug-in instance, driven through plugMain the way an FFGL 2 host does:
// INSTANTIATE_GL (18) on construction, DEINSTANTIATE_GL (19) on release. Every
// call needs the instance's GL context current; the caller binds its frame
// buffer and sets the viewport before process().
#pragma once

#include <string>
#include <vector>

#include "ffgl/FFGL.h"
#include "host/lib/ParameterSetting.h"
#include "host/lib/PluginLibrary.h"

namespace quorhost {

class FFGLInstance {
 public:
  FFGLInstance() = default;
  // INSTANTIATE_GL with the output viewport. The library must outlive the
  // instance. Throws HostError when the plug-in refuses.
  FFGLInstance(const PluginLibrary& library, const FFGLViewportStruct& viewport);
  // Deinstantiates if release() was not called: the instance's context must be current.
  ~FFGLInstance();

  FFGLInstance(FFGLInstance&& other) noexcept;
  FFGLInstance& operator=(FFGLInstance&& other) noexcept;
  FFGLInstance(const FFGLInstance&) = delete;
  FFGLInstance& operator=(const FFGLInstance&) = delete;

  // DEINSTANTIATE_GL. Harmless when already released. Throws on FF_FAIL.
  void release();
  bool valid() const { return id_ != nullptr; }
  FFInstanceID id() const { return id_; }

  // Each throws HostError naming the call when the plug-in answers FF_FAIL.
  void setHostInfo(const std::string& name, const std::string& version);  // 39
  void setBeatInfo(float bpm, float barPhase);                            // 38
  void setTime(double value);                                             // 20, in the host's unit
  void setParameter(FFUInt32 index, float value);                          // 8, float bits
  void setParameter(const ParameterSetting& setting);                      // 8, float or text
  float getParameter(FFUInt32 index) const;                                // 9
  void resize(const FFGLViewportStruct& viewport);                         // 23

  // PROCESS_OPENGL (17) with these inputs drawing into hostFbo. Throws on FF_FAIL.
  void process(const std::vector<FFGLTextureStruct>& inputs, unsigned hostFbo);
  // The same call, answering the plug-in's result instead of throwing.
  FFResult tryProcess(const std::vector<FFGLTextureStruct>& inputs, unsigned hostFbo);

 private:
  void require(const char* function) const;

  const PluginLibrary* library_ = nullptr;
  FFInstanceID id_ = nullptr;
  // Kept between frames so a frame allocates nothing on the host side.
  std::vector<FFGLTextureStruct> inputs_;
  std::vector<FFGLTextureStruct*> inputPointers_;
};

}  // namespace quorhost
