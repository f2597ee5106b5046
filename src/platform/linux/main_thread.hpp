#pragma once
// GTK, WebKit and JavaScriptCore objects are created, used and released on the main thread only.
// Builds with test hooks check it where the shell touches them, and end the program at once when
// one is reached from another thread; other builds check nothing.
namespace tallyvane::platform::gtk {

// Once, on the thread that runs the main loop, before any window exists.
void mark_main_thread();

// `where` names the step for the message.
void expect_main_thread(const char* where);

}  // namespace tallyvane::platform::gtk
