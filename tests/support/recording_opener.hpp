#pragma once
// An opener that records what it was asked to open or show instead of
// starting the desktop's handlers; it can also refuse, with `refusal` as
// the handler's error.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/opener.hpp"

namespace tw::test {

class RecordingOpener final : public platform::Opener {
 public:
  void open_url(const std::string& url) override {
    std::lock_guard lock(mu);
    if (refuse) throw Error(refusal);
    opened.push_back(url);
  }
  void reveal(const std::filesystem::path& item) override {
    std::lock_guard lock(mu);
    revealed.push_back(item);
  }
  std::vector<std::string> urls() {
    std::lock_guard lock(mu);
    return opened;
  }

  std::mutex mu;
  bool refuse = false;
  std::string refusal = "no handler for this file";
  std::vector<std::string> opened;
  std::vector<std::filesystem::path> revealed;
};

}  // namespace tw::test
