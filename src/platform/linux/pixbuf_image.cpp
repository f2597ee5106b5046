/*
 * Copies pixels between GdkPixbuf, whose rows may be padded, and RgbaImage, whose rows are packed
 * at width * 4 bytes. Scaling passes through both conversions, with GDK's scaler in between.
 * Failure comes out as an empty image or a null pointer, so the result has to be tested.
 */
#include "platform/linux/pixbuf_image.hpp"

#include <cstring>

namespace tallyvane::platform::gtk {

RgbaImage rgba_from_pixbuf(GdkPixbuf* pixbuf) {
  if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
    return {};
  }
  // Either branch ends with one owned reference, and from here on there are four channels.
  GObjectPtr<GdkPixbuf> with_alpha =
      gdk_pixbuf_get_has_alpha(pixbuf) ? add_ref(pixbuf) : adopt(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
  if (!with_alpha || gdk_pixbuf_get_n_channels(with_alpha.get()) != 4) return {};
  RgbaImage image;
  image.width = gdk_pixbuf_get_width(with_alpha.get());
  image.height = gdk_pixbuf_get_height(with_alpha.get());
  if (image.width <= 0 || image.width > k_max_image_side || image.height <= 0 || image.height > k_max_image_side) {
    return {};
  }
  const int stride = gdk_pixbuf_get_rowstride(with_alpha.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(with_alpha.get());
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4;
  image.pixels.resize(row_bytes * static_cast<std::size_t>(image.height));
  // Copied row by row because the stride may exceed row_bytes: with width 3 and stride 16, each
  // 12-byte row is followed by 4 bytes that must not reach the packed image.
  for (int row = 0; row < image.height; ++row) {
    std::memcpy(image.pixels.data() + row_bytes * static_cast<std::size_t>(row),
                pixels + static_cast<std::size_t>(stride) * static_cast<std::size_t>(row), row_bytes);
  }
  return image;
}

GObjectPtr<GdkPixbuf> pixbuf_from_rgba(const RgbaImage& image) {
  if (!is_well_formed(image)) return nullptr;
  // g_bytes_new copies the pixels and the pixbuf holds its own reference to that copy, so neither
  // depends on `image` afterwards.
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GObjectPtr<GdkPixbuf> pixbuf = adopt(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                                 image.height, image.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

RgbaImage scaled_square(const RgbaImage& image, int side) {
  if (image.width == side && image.height == side) return image;
  GObjectPtr<GdkPixbuf> source = pixbuf_from_rgba(image);
  if (!source) return {};
  GObjectPtr<GdkPixbuf> scaled = adopt(gdk_pixbuf_scale_simple(source.get(), side, side, GDK_INTERP_HYPER));
  return rgba_from_pixbuf(scaled.get());
}

}  // namespace tallyvane::platform::gtk
