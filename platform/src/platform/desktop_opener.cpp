#include "platform/desktop_opener.hpp"

#include <gio/gio.h>

#include "base/error.hpp"

namespace tw::platform {

void open_with_desktop(const std::string& target) {
  if (target.empty()) throw Error("nothing to open");
  std::string uri = target;
  if (target.front() == '/') {
    GFile* file = g_file_new_for_path(target.c_str());
    char* text = g_file_get_uri(file);
    uri = text;
    g_free(text);
    g_object_unref(file);
  }
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    std::string reason = err ? err->message : "no program opens it";
    if (err) g_error_free(err);
    throw Error(reason);
  }
}

}  // namespace tw::platform
