/*
 * Turns an address and query pairs into a URL and carries out catalogue GETs. get builds the
 * request, fetch repeats it under the download module's attempt policy, and fetch_once makes a
 * single attempt.
 */
#include "modrinth/request.hpp"

#include "base/text.hpp"
#include "download/attempts.hpp"

namespace tw::modrinth::detail {

std::string with_query(const std::string& address, const Query& query) {
  if (query.empty()) return address;
  return address + "?" + text::form_encode(query);
}

namespace {

asio::awaitable<std::string> fetch_once(const http::HttpClient& client, http::Request request,
                                        const Contexts& contexts) {
  http::Response response;
  try {
    response = co_await client.send(std::move(request));
  } catch (Error& e) {
    if (!failed_in_reply(e) && contexts.send) e.add_context(*contexts.send);
    throw;
  }
  try {
    http::error_for_status(response);
  } catch (Error& e) {
    if (contexts.status) e.add_context(*contexts.status);
    throw;
  }
  co_return std::move(response.body);
}

}  // namespace

asio::awaitable<std::string> fetch(http::HttpClient client, http::Request request, Contexts contexts) {
  // Tried like every document an operation cannot go on without.
  auto once = [&client, &request, &contexts] { return fetch_once(client, request, contexts); };
  // The lambda refers to this coroutine's parameters, so it is awaited here and not passed out.
  // fetch_once takes the request by value, so each attempt sends a fresh copy.
  co_return co_await download::with_attempts(download::Attempts::like_files, once);
}

asio::awaitable<std::string> get(http::HttpClient client, std::string url, Contexts contexts) {
  http::Request request;
  request.url = std::move(url);
  // fetch takes its parameters by value, so its coroutine frame owns them once get has returned.
  return fetch(std::move(client), std::move(request), std::move(contexts));
}

}  // namespace tw::modrinth::detail
