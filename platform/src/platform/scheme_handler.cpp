/*
 * Asks GIO whether a URL scheme has a default handler, unless a replacement query is set, which
 * then answers instead; a mutex guards that shared query.
 */
#include "platform/scheme_handler.hpp"

#include <gio/gio.h>

#include <mutex>
#include <utility>

namespace tw::platform {
namespace {

std::mutex query_mu;
SchemeHandlerQuery query_override;

}  // namespace

bool has_scheme_handler(const std::string& scheme) {
  SchemeHandlerQuery query;
  {
    // The query is copied under the lock and called outside it, so it may itself replace the query
    // without deadlock.
    std::lock_guard lock(query_mu);
    query = query_override;
  }
  if (query) return query(scheme);
  GAppInfo* info = g_app_info_get_default_for_uri_scheme(scheme.c_str());
  if (!info) return false;
  g_object_unref(info);
  return true;
}

void set_scheme_handler_query(SchemeHandlerQuery query) {
  std::lock_guard lock(query_mu);
  query_override = std::move(query);
}

}  // namespace tw::platform
