// Screen capture from the X server named by DISPLAY (libX11, XShm when offered).
#pragma once

#include <memory>

#include "platform/screen_capturer.h"

namespace glimra::platform {

std::shared_ptr<ScreenCapturer> NewX11ScreenCapturer();

}  // namespace glimra::platform
