#pragma once
// The process-wide single-byte flags. Each starts at 0 with the process, is written with an
// atomic exchange and read without a lock, from the main thread and from task and update threads.
#include <atomic>
#include <cstdint>

#include "desktop/native_texts.hpp"

namespace tallyvane::app {

struct ProcessFlags {
  std::atomic<std::uint8_t> language_index{0};     // 0..6, written only by set_language
  std::atomic<std::uint8_t> panel_pinned{0};       // set_panel_pinned: focus loss keeps the panel up
  std::atomic<std::uint8_t> modal_dialog_open{0};  // a native dialog is up: focus loss keeps the panel up
  std::atomic<std::uint8_t> update_check_running{0};
  std::atomic<std::uint8_t> update_check_requested{0};

  // The texts of the language the page set last (English until it sets one).
  const desktop::LocalizedTexts& texts() const { return desktop::localized_texts(language_index.load()); }
};

}  // namespace tallyvane::app
