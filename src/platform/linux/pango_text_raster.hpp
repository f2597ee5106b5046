#pragma once
// Text coverage masks drawn with Pango on a Cairo A8 image surface: no display needed.
#include <memory>

#include "platform/text_raster.hpp"

namespace tallyvane::platform::gtk {

// The Inter typeface when fontconfig has it, else the desktop's sans-serif font.
std::shared_ptr<TextRasterizer> make_pango_text_rasterizer();

}  // namespace tallyvane::platform::gtk
