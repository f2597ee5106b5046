/*
 * Renders one line of bold text into an 8-bit coverage mask with Pango and Cairo. Measuring and
 * drawing build their layout through the same helper, so a measured extent matches what is later
 * drawn at that size. Failures come back as an empty optional.
 */
#include "platform/linux/pango_text_raster.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstring>
#include <string>

#include "platform/linux/gobject_ptr.hpp"

namespace tallyvane::platform::gtk {
namespace {

constexpr const char* k_font_families = "Inter, Sans";

struct SurfaceUnref {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoUnref {
  void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};
struct FontUnref {
  void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
};

using Surface = std::unique_ptr<cairo_surface_t, SurfaceUnref>;
using Cairo = std::unique_ptr<cairo_t, CairoUnref>;

class PangoTextRasterizer final : public TextRasterizer {
 public:
  std::optional<TextExtent> measure(std::string_view text, int pixel_size) override {
    // The layout needs a Cairo context but nothing is painted, so one pixel is enough.
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
    Cairo cairo(cairo_create(surface.get()));
    auto layout = layout_for(cairo.get(), text, pixel_size);
    if (!layout) return std::nullopt;
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
    return TextExtent{logical.width, logical.height};
  }

  std::optional<std::vector<std::uint8_t>> draw(std::string_view text, int pixel_size, int width, int height,
                                                int left) override {
    // An empty area is refused here, which also keeps the size casts below from wrapping.
    if (width <= 0 || height <= 0) return std::nullopt;
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    Cairo cairo(cairo_create(surface.get()));
    auto layout = layout_for(cairo.get(), text, pixel_size);
    if (!layout) return std::nullopt;
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
    // An A8 surface stores alpha only, so opaque paint makes each byte the glyph's coverage, 0 to
    // 255.
    cairo_set_source_rgba(cairo.get(), 1, 1, 1, 1);
    // Subtracting the logical origin puts the text's logical box, not its ink, at `left` and
    // centres it vertically. With height 32, a logical height of 19 and y 0, the top lands at 13 /
    // 2 = 6.
    cairo_move_to(cairo.get(), left - logical.x, (height - logical.height) / 2 - logical.y);
    pango_cairo_show_layout(cairo.get(), layout.get());
    // Pending drawing must reach the pixel memory before it is read directly.
    cairo_surface_flush(surface.get());
    if (cairo_status(cairo.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;

    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    if (data == nullptr) return std::nullopt;
    std::vector<std::uint8_t> coverage(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row) {
      // Cairo may pad its rows while the result is tightly packed, so rows are copied one by one.
      // At width 5 and stride 8, row 1 is read from offset 8 and written at offset 5.
      std::memcpy(coverage.data() + static_cast<std::size_t>(row) * width, data + static_cast<std::size_t>(row) * stride,
                  static_cast<std::size_t>(width));
    }
    return coverage;
  }

 private:
  static GObjectPtr<PangoLayout> layout_for(cairo_t* cairo, std::string_view text, int pixel_size) {
    // A context made from a failed surface carries the error, so this check covers the surface in
    // measure too.
    if (pixel_size <= 0 || cairo_status(cairo) != CAIRO_STATUS_SUCCESS) return {};
    GObjectPtr<PangoLayout> layout = adopt(pango_cairo_create_layout(cairo));
    if (!layout) return {};
    std::unique_ptr<PangoFontDescription, FontUnref> font(pango_font_description_from_string(k_font_families));
    pango_font_description_set_weight(font.get(), PANGO_WEIGHT_BOLD);
    // Absolute size is in Pango units, so 16 pixels become 16 * 1024 = 16384, independent of the
    // screen's DPI.
    pango_font_description_set_absolute_size(font.get(), static_cast<double>(pixel_size) * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());
    // Line breaks in the text do not start new paragraphs, which keeps it on one line.
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    // The length is passed because a string_view need not end in a null byte.
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    return layout;
  }
};

}  // namespace

std::shared_ptr<TextRasterizer> make_pango_text_rasterizer() { return std::make_shared<PangoTextRasterizer>(); }

}  // namespace tallyvane::platform::gtk
