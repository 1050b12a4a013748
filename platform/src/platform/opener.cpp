/*
 * Supplies an opener that always refuses: NoOpener throws from open_url and inherits the base
 * reveal, which throws too, so neither request launches anything.
 */
#include "platform/opener.hpp"


#include "base/error.hpp"

namespace tw::platform {

void Opener::reveal(const std::filesystem::path&) { throw Error("no file manager is available"); }

namespace {

class NoOpener final : public Opener {
 public:
  void open_url(const std::string&) override { throw Error("no web browser handler is available"); }
};

}  // namespace

std::shared_ptr<Opener> refusing_opener() { return std::make_shared<NoOpener>(); }

}  // namespace tw::platform
