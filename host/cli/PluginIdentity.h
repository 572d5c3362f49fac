// The lines both hosts print about a plug-in as discovery found it, so quor-host info and
// quor-host-win say the same thing the same way.
#pragma once

#include "host/lib/LoadedPlugin.h"

namespace quorhost::cli {

// How much of the identity to print: `Full` adds the plug-in's own version and texts and the
// orientation it wants for textures (quor-host info); `Brief` leaves them out (quor-host-win,
// which prints the identity before every render).
enum class IdentityLines { Brief, Full };

// Path (on a line named `pathLabel`), id, name, type, API version, inputs, time, log callback
// and thumbnail, one a line with the label in a 14-character column.
void PrintIdentity(const LoadedPlugin& plugin, const char* pathLabel, IdentityLines lines);

}  // namespace quorhost::cli
