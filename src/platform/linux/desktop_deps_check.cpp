// Fails the build early, with a clear message, when the desktop headers are missing.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static_assert(GTK_MAJOR_VERSION == 3, "the desktop shell is written for GTK 3");
