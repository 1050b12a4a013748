#include "platform/opener.hpp"

#include <mutex>

#include "base/error.hpp"

namespace tw::platform {

void Opener::reveal(const std::filesystem::path&) { throw Error("no file manager is available"); }

namespace {

class NoOpener final : public Opener {
 public:
  void open_url(const std::string&) override { throw Error("no web browser handler is available"); }
};

std::mutex& opener_mu() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<Opener>& opener_slot() {
  static std::shared_ptr<Opener> slot = std::make_shared<NoOpener>();
  return slot;
}

}  // namespace

std::shared_ptr<Opener> default_opener() {
  std::lock_guard lock(opener_mu());
  return opener_slot();
}

void set_default_opener(std::shared_ptr<Opener> opener) {
  std::lock_guard lock(opener_mu());
  opener_slot() = opener ? std::move(opener) : std::make_shared<NoOpener>();
}

}  // namespace tw::platform
