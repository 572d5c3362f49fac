// Sizes derived from the viewport: the analysis field height, the render scale and the
// scaled output size.
#pragma once

#include "ffgl/Param.h"

namespace quor {

// max(16, nearest(480 x h / w)), w and h taken as at least 1.
int FieldHeight(unsigned viewportWidth, unsigned viewportHeight);

// From the Render_Scale option ("Auto", "Full", "75%", "50%"; missing = "Auto") and the
// host viewport. "Auto" keeps the main pass at about 3840 x 2160 pixels on larger outputs.
float RenderScale(const ffglqs::Param* renderScale, int width, int height);
float AutoRenderScale(int width, int height);

// W_s = max(16, nearest(w x s)), H_s likewise, in single precision; also the height before
// its minimum.
void ScaledSize(int width, int height, float scale, int& scaledWidth, int& scaledHeight, float& unclampedHeight);

}  // namespace quor
