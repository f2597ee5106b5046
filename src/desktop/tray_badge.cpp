/*
 * Shows a short reading in the tray, as a label on the main icon or as a painted picture in a
 * second icon. TrayBadge::apply asks which carriers suit the desktop and host, and runs again for
 * each new text. For the picture, paint_badge_image looks for the largest font size that fits,
 * draws the number and its percent sign separately, narrows them if needed and lays them over a
 * rounded pill. Masks hold one coverage byte per pixel, row by row, until composite turns them
 * into RGBA.
 */
#include "desktop/tray_badge.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "desktop/tray_events.hpp"
#include "desktop/tray_host.hpp"

namespace tallyvane::desktop {
namespace {

constexpr int k_pill_samples = 4;  // per pixel and axis, for the pill's rounded edges

// No bounds check: x and y must lie inside a mask for which is_whole holds. The product is taken
// in size_t so that it cannot overflow int.
std::uint8_t& at(Mask& mask, int x, int y) {
  return mask.coverage[static_cast<std::size_t>(y) * static_cast<std::size_t>(mask.width) + static_cast<std::size_t>(x)];
}
std::uint8_t at(const Mask& mask, int x, int y) {
  return mask.coverage[static_cast<std::size_t>(y) * static_cast<std::size_t>(mask.width) + static_cast<std::size_t>(x)];
}

// Compares the buffer with the stated size, since indexing trusts width and height.
bool is_whole(const Mask& mask) {
  return mask.width > 0 && mask.height > 0 &&
         mask.coverage.size() == static_cast<std::size_t>(mask.width) * static_cast<std::size_t>(mask.height);
}

// Narrowed strokes spread over more, fainter pixels; half as much again brings them back to
// full strength where they were whole before.
std::uint8_t firmed(std::uint8_t coverage) { return static_cast<std::uint8_t>(std::min(255, coverage * 3 / 2)); }

// Copies `source` into `target` with its (0, 0) at (x, y), keeping the larger coverage.
void stamp(Mask& target, const Mask& source, int x, int y) {
  for (int row = 0; row < source.height; ++row) {
    const int ty = y + row;
    // Rows and columns that fall outside the target are skipped, so a negative offset is allowed;
    // the tall text canvas depends on this.
    if (ty < 0 || ty >= target.height) continue;
    for (int column = 0; column < source.width; ++column) {
      const int tx = x + column;
      if (tx < 0 || tx >= target.width) continue;
      // Taking the maximum keeps the blank margin of one part from erasing ink of the other where
      // they overlap.
      at(target, tx, ty) = std::max(at(target, tx, ty), firmed(at(source, column, row)));
    }
  }
}

// A weighted mean, rounded by adding half the total. The weights must add up to total, which must
// not be 0; 200 with weight 1 over 100 with weight 3 gives 125.
std::uint8_t blend(std::uint8_t top, int top_weight, std::uint8_t under, int under_weight, int total) {
  return static_cast<std::uint8_t>((top * top_weight + under * under_weight + total / 2) / total);
}

// Text over pill, straight alpha.
platform::RgbaImage composite(const Mask& text, const Mask& pill, BadgeColour colour) {
  platform::RgbaImage image{text.width, text.height, std::vector<std::uint8_t>(text.coverage.size() * 4)};
  // Both masks are read with the same index, so they must have the same size.
  for (std::size_t i = 0; i < text.coverage.size(); ++i) {
    const int t = text.coverage[i];
    const int p = pill.coverage[i] * k_badge_pill_alpha / 255;
    // Alpha of text over pill, in 255ths: t + p (1 - t).
    const int under = p * (255 - t);  // in 255ths squared
    // For t 128 and p 100, under is 12700 and total 45340, which gives alpha 178. With t 255 the
    // pill's weight is 0 and only the text colour remains.
    const int total = t * 255 + under;
    // Pixels without coverage stay zero, fully transparent, and the division by total is avoided.
    if (total == 0) continue;
    std::uint8_t* pixel = &image.pixels[i * 4];
    pixel[0] = blend(colour.red, t * 255, k_badge_pill_colour.red, under, total);
    pixel[1] = blend(colour.green, t * 255, k_badge_pill_colour.green, under, total);
    pixel[2] = blend(colour.blue, t * 255, k_badge_pill_colour.blue, under, total);
    pixel[3] = static_cast<std::uint8_t>((total + 127) / 255);
  }
  return image;
}

struct DrawnPart {
  Mask mask;
  InkBox ink;
};

// Has three outcomes: an error when drawing fails, an empty optional when the text leaves no ink,
// and otherwise the mask with its ink box. Callers decide whether missing ink matters.
std::expected<std::optional<DrawnPart>, std::string> draw_part(std::string_view text, int size, int width, int height,
                                                             platform::TextRasterizer& rasterizer) {
  auto coverage = rasterizer.draw(text, size, width, height, 0);
  if (!coverage) return std::unexpected(std::string("the text could not be drawn"));
  Mask mask{width, height, std::move(*coverage)};
  if (!is_whole(mask)) return std::unexpected(std::string("the text could not be drawn"));
  auto ink = ink_box(mask);
  if (!ink) return std::optional<DrawnPart>{};
  return std::optional<DrawnPart>{DrawnPart{std::move(mask), *ink}};
}

}  // namespace

BadgeColour badge_colour(std::string_view text) {
  constexpr std::string_view k_warning_suffix = " ⚠";
  // The suffix is a space and a three-byte UTF-8 sign, hence the four bytes.
  return text.size() >= 4 && text.ends_with(k_warning_suffix) ? k_badge_warning_colour : k_badge_text_colour;
}

BadgeParts badge_parts(std::string_view text) {
  // Whatever follows the percent sign is dropped: "42% ⚠" gives "42" and "%", and the warning
  // survives only as the colour. Text without a percent sign, or starting with one, stays whole.
  const auto percent = text.find('%');
  if (percent == std::string_view::npos || percent == 0) return {std::string(text), ""};
  return {std::string(text.substr(0, percent)), "%"};
}

Mask resampled_width(const Mask& mask, int width) {
  Mask out{width, mask.height, {}};
  // The result then has no coverage, so is_whole is false for it.
  if (!is_whole(mask) || width <= 0) return out;
  out.coverage.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(mask.height));
  // Each target column averages the source columns it spans. Going from 10 columns to 8 the scale
  // is 1.25, so column 0 takes all of source column 0 and a quarter of column 1, divided by 1.25.
  const double scale = static_cast<double>(mask.width) / width;  // source columns per target column
  for (int column = 0; column < width; ++column) {
    const double from = column * scale;
    const double to = from + scale;
    for (int row = 0; row < mask.height; ++row) {
      double sum = 0;
      for (int source = static_cast<int>(from); source < mask.width && source < to; ++source) {
        // The part of this source column inside the span; the first and last columns usually count
        // only in part.
        const double overlap = std::min<double>(source + 1, to) - std::max<double>(source, from);
        if (overlap > 0) sum += overlap * at(mask, source, row);
      }
      at(out, column, row) = static_cast<std::uint8_t>(std::clamp(std::lround(sum / scale), 0L, 255L));
    }
  }
  return out;
}

std::optional<InkBox> ink_box(const Mask& mask, std::uint8_t threshold) {
  if (!is_whole(mask)) return std::nullopt;
  std::optional<InkBox> box;
  for (int y = 0; y < mask.height; ++y) {
    for (int x = 0; x < mask.width; ++x) {
      if (at(mask, x, y) < threshold) continue;
      if (!box) {
        // Right and bottom are exclusive: a single inked pixel at (3, 5) gives 3, 5, 4, 6. Rows
        // are scanned downwards, so top is settled by the first hit and needs no later update.
        box = InkBox{x, y, x + 1, y + 1};
      } else {
        box->left = std::min(box->left, x);
        box->right = std::max(box->right, x + 1);
        box->bottom = y + 1;
      }
    }
  }
  return box;
}

// For side 24 the margin is 3, the pill 18 high with radius 4, and the text gets 22 by 16. Very
// small sides give zero or negative text sizes, which paint_badge_image refuses.
BadgeFrame badge_frame(int side) {
  BadgeFrame frame;
  const int margin = std::max(1, side / 8);
  frame.pill_top = margin;
  frame.pill_height = side - 2 * margin;
  frame.radius = std::max(2, side / 6);
  frame.text_width = side - 2 * std::max(1, side / 16);
  frame.text_height = frame.pill_height - 2 * std::max(1, side / 24);
  return frame;
}

Mask pill_mask(int side) {
  Mask mask{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(std::max(side, 0)) * std::max(side, 0))};
  const BadgeFrame frame = badge_frame(side);
  const double top = frame.pill_top;
  const double bottom = frame.pill_top + frame.pill_height;
  const double r = frame.radius;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      int inside = 0;
      for (int sy = 0; sy < k_pill_samples; ++sy) {
        for (int sx = 0; sx < k_pill_samples; ++sx) {
          const double px = x + (sx + 0.5) / k_pill_samples;
          const double py = y + (sy + 0.5) / k_pill_samples;
          if (py < top || py > bottom) continue;
          // Distance from the nearest corner's centre, where a corner applies.
          const double cx = std::clamp(px, r, side - r);
          const double cy = std::clamp(py, top + r, bottom - r);
          // Between the corners the clamp returns the sample's own coordinate, so that term is 0
          // and straight sides and the middle pass the same test.
          if ((px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r) ++inside;
        }
      }
      // Coverage is the share of the 16 samples inside: 8 of them give 127.
      at(mask, x, y) = static_cast<std::uint8_t>(inside * 255 / (k_pill_samples * k_pill_samples));
    }
  }
  return mask;
}

std::expected<platform::RgbaImage, std::string> paint_badge_image(std::string_view text, int side,
                                                                  platform::TextRasterizer& rasterizer) {
  const BadgeFrame frame = badge_frame(side);
  if (frame.text_width <= 0 || frame.text_height <= 0) {
    return std::unexpected(std::string("the picture has no room for text"));
  }
  const BadgeParts parts = badge_parts(text);
  const int canvas_height = 2 * side;  // room for any ink the font puts above or below
  // Tries sizes from the largest down and returns the first that fits both ways. Running out of
  // room leads to the next smaller size, while a failure to measure or draw ends the search.
  for (int size = side; size >= 1; --size) {
    const int suffix_size = std::max(1, static_cast<int>(std::lround(size * k_badge_suffix_scale)));
    auto main_extent = rasterizer.measure(parts.main, size);
    // A missing suffix counts as zero width and is not measured.
    auto suffix_extent = parts.suffix.empty() ? std::optional(platform::TextExtent{})
                                              : rasterizer.measure(parts.suffix, suffix_size);
    if (!main_extent || !suffix_extent) return std::unexpected(std::string("the text could not be laid out"));
    const int natural = main_extent->width + suffix_extent->width;
    if (main_extent->width <= 0 || natural <= 0) continue;
    // Slightly too wide text is narrowed before the font is made smaller: a natural width of 25 in
    // 22 pixels gives 0.88. Only a ratio below k_badge_min_condense moves on to the next size.
    const double condense = std::min(1.0, static_cast<double>(frame.text_width) / natural);
    if (condense < k_badge_min_condense) continue;

    auto main = draw_part(parts.main, size, main_extent->width, canvas_height, rasterizer);
    if (!main) return std::unexpected(main.error());
    if (!*main) return std::unexpected(std::string("the text draws nothing"));
    // The height of the ink is compared, not the font's line height, so digits can use the room
    // that descenders would take.
    if ((*main)->ink.bottom - (*main)->ink.top > frame.text_height) continue;
    std::optional<DrawnPart> suffix;
    if (!parts.suffix.empty() && suffix_extent->width > 0) {
      auto drawn = draw_part(parts.suffix, suffix_size, suffix_extent->width, canvas_height, rasterizer);
      if (!drawn) return std::unexpected(drawn.error());
      // A percent sign that leaves no ink is left out without failing the picture.
      suffix = std::move(*drawn);
    }

    const int main_width = std::max(1, static_cast<int>(std::lround(main_extent->width * condense)));
    const int suffix_width = suffix ? std::max(1, static_cast<int>(std::lround(suffix_extent->width * condense))) : 0;
    const int left = (side - main_width - suffix_width) / 2;
    const InkBox& ink = (*main)->ink;
    // Centres the ink, not the canvas, in the pill. For side 24 and ink rows 10 to 24, the result
    // is 3 + 2 - 10 = -5, so the ink starts at row 5.
    const int main_y = frame.pill_top + (frame.pill_height - (ink.bottom - ink.top)) / 2 - ink.top;
    Mask text_mask{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side)};
    stamp(text_mask, resampled_width((*main)->mask, main_width), left, main_y);
    if (suffix) {
      // The "%" stands on the digits' baseline.
      const int suffix_y = main_y + ink.bottom - suffix->ink.bottom;
      // With main_y at -5, a main ink bottom of 24 and a suffix ink bottom of 20, suffix_y is -1,
      // and both inks end at row 19.
      stamp(text_mask, resampled_width(suffix->mask, suffix_width), left + main_width, suffix_y);
    }
    platform::RgbaImage image = composite(text_mask, pill_mask(side), badge_colour(text));
    if (!platform::is_well_formed(image)) return std::unexpected(std::string("the text could not be drawn"));
    return image;
  }
  return std::unexpected("the text does not fit a " + std::to_string(side) + "-pixel picture");
}

std::expected<std::vector<platform::RgbaImage>, std::string> paint_badge_images(std::string_view text,
                                                                                platform::TextRasterizer& rasterizer) {
  std::vector<platform::RgbaImage> images;
  for (int side : k_badge_sides) {
    auto image = paint_badge_image(text, side, rasterizer);
    // One size that fails discards them all, so the icon never receives a partial set.
    if (!image) return std::unexpected(image.error());
    images.push_back(std::move(*image));
  }
  return images;
}

void TrayBadge::update_badge_text(std::optional<std::string> text) {
  m_text = std::move(text);
  apply();
}

void TrayBadge::apply() {
  platform::TrayIcon* icon = m_tray.find_icon(k_tray_icon_id);
  // The icon is looked up on each call, so a text that arrives without one is not shown, but it
  // stays in m_text for the next apply.
  if (icon == nullptr) return;  // no icon to carry it: the text is dropped
  ReadingCarriers carriers = reading_carriers_for(m_current_desktop, m_tray.host_program());
  // Without a rasterizer no picture can be painted, so the label carries the reading whatever the
  // host prefers.
  if (!m_rasterizer) carriers = {true, false};
  // The label is set even when it is not the carrier, because an empty one clears a reading left
  // from before a host change.
  icon->set_label(carriers.label && m_text ? *m_text : "");

  platform::TrayIcon* slot = m_tray.find_icon(k_reading_slot_id);
  if (slot == nullptr) return;
  if (!carriers.slot || !m_text) {
    // m_painted is kept while the slot is hidden, so the same text can be shown again without
    // painting.
    slot->set_visible(false);
    return;
  }
  // Painting runs through several font sizes for each picture size, so it is skipped while the
  // slot already holds this text.
  if (m_painted != m_text) {
    auto images = paint_badge_images(*m_text, *m_rasterizer);
    if (!images) std::fprintf(stderr, "Could not paint the tray badge: %s\n", images.error().c_str());
    if (!images || !slot->set_images(*images)) {
      // Forgetting the painted text makes the next apply try again, and hiding the slot keeps an
      // outdated reading from staying in view.
      m_painted.reset();
      slot->set_visible(false);
      return;
    }
    m_painted = m_text;
  }
  slot->set_visible(true);
}

std::unique_ptr<TrayBadge> create_tray_badge(platform::Tray& tray, std::shared_ptr<platform::TextRasterizer> rasterizer,
                                             std::optional<std::string> current_desktop) {
  // Only reported: the badge is still created, and it starts working if the icon is there at a
  // later apply.
  if (tray.find_icon(k_tray_icon_id) == nullptr) {
    std::fputs("Could not create the tray badge: there is no tray icon.\n", stderr);
  }
  auto badge = std::make_unique<TrayBadge>(tray, std::move(rasterizer), std::move(current_desktop));
  // The callback can hold a plain pointer because moving the unique_ptr to the caller does not
  // move the badge itself.
  tray.on_host_changed([raw = badge.get()] { raw->host_changed(); });
  return badge;
}

}  // namespace tallyvane::desktop
