#include "platform/scheme_handler.hpp"

#include <gio/gio.h>

namespace tw::platform {

bool has_scheme_handler(const std::string& scheme) {
  GAppInfo* info = g_app_info_get_default_for_uri_scheme(scheme.c_str());
  if (!info) return false;
  g_object_unref(info);
  return true;
}

}  // namespace tw::platform
