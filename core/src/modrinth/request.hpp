#pragma once
// Private to the catalogue module: the one GET every catalogue request makes
// and the decoding step, each failure with the context its operation names.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/error.hpp"
#include "http/client.hpp"

namespace tw::modrinth::detail {

struct Contexts {
  std::optional<std::string> send;    // over a failure to send
  std::optional<std::string> status;  // over a status from 400 to 599
};

using Query = std::vector<std::pair<std::string, std::string>>;

// "{address}?{form-encoded pairs}", or the address alone for no pairs.
std::string with_query(const std::string& address, const Query& query);

// Sends `request` and gives the body of a reply below 400, with the
// attempts of a file of a batch (download/attempts.hpp): the last one's
// error is the result. A failure while reading the body carries no
// context: it is the client's own.
asio::awaitable<std::string> fetch(http::HttpClient client, http::Request request, Contexts contexts);

asio::awaitable<std::string> get(http::HttpClient client, std::string url, Contexts contexts = {});

// Runs a reading of a reply body; its failure becomes the client's decoding
// failure, with the reading's own message beneath.
template <class F>
auto decode(F&& read) {
  try {
    return std::forward<F>(read)();
  } catch (const Error& e) {
    throw Error(e.text(), ErrorKind::http_decode).add_context("error decoding response body");
  }
}

}  // namespace tw::modrinth::detail
