// Quillmere's entry point.
#include "app/run.h"

#if defined(__SANITIZE_ADDRESS__)
// GTK, fontconfig and WebKit keep allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libfontconfig\nleak:libwebkit2gtk\nleak:libjavascriptcoregtk\n"
         "leak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\nleak:libpango\nleak:libcairo\nleak:libharfbuzz\n"
         "leak:libatk\nleak:libatk-bridge\nleak:libdbus\nleak:libEGL\nleak:libGL\nleak:libgdk_pixbuf\n";
}
#endif

int main(int argc, char** argv) { quillmere::desktop::run(argc, argv); }
