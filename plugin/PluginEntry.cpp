// The two exports of the plug-in library.
#include "ffgl/Dispatch.h"
#include "plugin/Wexa_Plixet.h"

FFGL_PLUGIN_ENTRY(quor::PlixetRegistration)
