#pragma once
// Shared by the catalogue tests: a real HTTP client against the fake
// catalogue, coroutines run to completion, and error texts caught.

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "http/client.hpp"
#include "instance/meta.hpp"
#include "modrinth/client.hpp"
#include "support/run_awaitable.hpp"
#include "support/fake_modrinth.hpp"

namespace tw::modrinth::testing {

template <class T>
T run(asio::awaitable<T> aw) {
  return tw::test::run_awaitable(std::move(aw));
}

template <class T>
std::string error_of(asio::awaitable<T> aw) {
  try {
    run(std::move(aw));
  } catch (const Error& e) {
    return e.text();
  }
  return "no error";
}

template <class F>
std::string error_of_call(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.text();
  }
  return "no error";
}

inline http::HttpClient test_client() {
  http::ClientOptions o;
  o.connect_timeout = std::chrono::seconds(5);
  o.request_timeout = std::chrono::seconds(20);
  return http::http_client(o);
}

// A base address where nothing listens: a port the system handed out and took back.
inline std::string closed_base() {
  test::FakeHttpServer gone;
  return gone.url("/v2");
}

// The fake catalogue, a pool for the file work, and the record of instance
// "a" (Minecraft 1.21.1, Fabric 0.16.9) that installing content changes.
struct CatalogueInstanceTest : ::testing::Test {
  tw::test::FakeModrinth fake;
  asio::thread_pool pool{1};
  instance::InstanceMeta meta = instance::new_instance_meta("a", "A", "1.21.1", "0.16.9", "blank", 4096, {});
};

}  // namespace tw::modrinth::testing
