/*
 * Turns GIO's guess from a name and leading bytes into a MIME string, freeing both GLib strings on
 * the way.
 */
#include "platform/content_type.hpp"

#include <gio/gio.h>

namespace tw::platform {

std::string guess_mime_type(const std::string& file_name, std::string_view head) {
  gboolean uncertain = FALSE;
  // An empty name goes in as null, so only the bytes count.
  gchar* type = g_content_type_guess(file_name.empty() ? nullptr : file_name.c_str(),
                                     reinterpret_cast<const guchar*>(head.data()), head.size(), &uncertain);
  if (!type) return {};
  gchar* mime = g_content_type_get_mime_type(type);
  g_free(type);
  if (!mime) return {};
  std::string out = mime;
  g_free(mime);
  return out == "application/octet-stream" ? std::string() : out;
}

}  // namespace tw::platform
