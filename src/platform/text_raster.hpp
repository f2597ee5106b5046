#pragma once
// Drawing a short text into a coverage mask, for pictures the program paints itself (the tray
// badge). src/platform/linux/ implements it with Pango and Cairo. Main thread.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tallyvane::platform {

struct TextExtent {
  int width = 0;
  int height = 0;
};

class TextRasterizer {
 public:
  virtual ~TextRasterizer() = default;
  // The size of `text` on one line at a font of `pixel_size` pixels; none when it cannot be laid out.
  virtual std::optional<TextExtent> measure(std::string_view text, int pixel_size) = 0;
  // The text on one line at that size, starting `left` pixels from the left edge and centred
  // vertically, as width x height coverage bytes (0 nothing, 255 fully covered), rows from the
  // top; none when it cannot be drawn.
  virtual std::optional<std::vector<std::uint8_t>> draw(std::string_view text, int pixel_size, int width, int height,
                                                        int left) = 0;
};

}  // namespace tallyvane::platform
