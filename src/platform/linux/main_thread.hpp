#pragma once
// GTK, WebKit and JavaScriptCore objects are created, used and released on the main thread only.
// Builds with test hooks check it where the shell touches them, and end the program at once when
// one is reached from another thread; other builds check nothing.
#include <glib-object.h>

#include <memory>

namespace tallyvane::platform::gtk {

// Once, on the thread that runs the main loop, before any window exists.
void mark_main_thread();

// `where` names the step for the message.
void expect_main_thread(const char* where);

// An owning reference to a WebKit or JavaScriptCore object, whose release is checked as well.
struct EngineObjectUnref {
  void operator()(gpointer object) const {
    expect_main_thread("releasing an object of the web engine");
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using EnginePtr = std::unique_ptr<T, EngineObjectUnref>;

// Takes over one reference ("transfer full").
template <typename T>
EnginePtr<T> adopt_engine_object(T* object) {
  return EnginePtr<T>(object);
}

}  // namespace tallyvane::platform::gtk
