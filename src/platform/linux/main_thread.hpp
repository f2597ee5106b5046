#pragma once
// GTK, WebKit and JavaScriptCore objects are created, used and released on the main thread only.
// Builds with test hooks check it where the shell touches them, and end the program at once when
// one is reached from another thread; other builds check nothing.
#include <memory>

#include "platform/linux/gobject_ptr.hpp"

namespace tallyvane::platform::gtk {

// Once, on the thread that runs the main loop, before any window exists.
void mark_main_thread();

// `where` names the step for the message.
void expect_main_thread(const char* where);

// An owning reference to a WebKit or JavaScriptCore object ("transfer full"), whose release is
// checked as well.
struct EngineObjectUnref {
  void operator()(gpointer object) const {
    expect_main_thread("releasing an object of the web engine");
    GObjectUnref{}(object);
  }
};
template <typename T>
using EnginePtr = std::unique_ptr<T, EngineObjectUnref>;

}  // namespace tallyvane::platform::gtk
