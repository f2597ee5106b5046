#pragma once
// RGBA images to and from GdkPixbuf. Internal to the Linux shell.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/linux/gobject_ptr.hpp"
#include "platform/tray.hpp"

namespace tallyvane::platform::gtk {

// An empty image when the pixbuf is not 8-bit RGB or RGBA.
RgbaImage rgba_from_pixbuf(GdkPixbuf* pixbuf);

// Null when the image is not well formed.
GObjectPtr<GdkPixbuf> pixbuf_from_rgba(const RgbaImage& image);

// The image scaled to side x side pixels (a copy when it has that size already).
RgbaImage scaled_square(const RgbaImage& image, int side);

}  // namespace tallyvane::platform::gtk
