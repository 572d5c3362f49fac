// The entry-point dispatcher behind plugMain: answers every function code a host sends,
// from the registration record, from a hidden info instance (parameter queries with no
// instance alive) or from the instance the host names.
#pragma once

#include "ffgl/FFGL.h"
#include "ffgl/FFGLPlugin.h"

namespace ffgl {

struct PluginRegistration {
  CFFGLPlugin* (*factory)();  // creates one instance; does no GL work
  char uniqueId[4];
  const char* name;  // the host sees at most 16 characters
  FFUInt32 type;
  FFUInt32 apiMajor;
  FFUInt32 apiMinor;
  FFUInt32 pluginMajor;
  FFUInt32 pluginMinor;
  const char* description;
  const char* about;
  // The browser picture as PNG bytes (GET_THUMBNAIL); null for none.
  const unsigned char* thumbnailPng;
  unsigned long thumbnailPngSize;
};

// One call of plugMain. Never throws; a bad argument answers the failure code.
FFMixed Dispatch(const PluginRegistration& registration, FFUInt32 code, FFMixed input, FFInstanceID instance);

// The host's log function, stored for the whole process. The plug-in never calls it.
void StoreLogCallback(FFGLLogFunc callback);
FFGLLogFunc StoredLogCallback();

// Number of instances made by INSTANTIATE_GL and not yet destroyed (tests, diagnostics).
unsigned LiveInstanceCount();

}  // namespace ffgl

// Defines the two exports of a plug-in library for one registration record.
#define FFGL_PLUGIN_ENTRY(registrationFunction)                                                   \
  FFGL_EXPORT FFMixed FFGL_CALL plugMain(FFUInt32 code, FFMixed input, FFInstanceID instance) {   \
    return ::ffgl::Dispatch(registrationFunction(), code, input, instance);                      \
  }                                                                                               \
  FFGL_EXPORT void FFGL_CALL SetLogCallback(FFGLLogFunc callback) { ::ffgl::StoreLogCallback(callback); }
