#pragma once
// A main window that records what the launch asked of it: minimizing,
// restoring and the page's low-memory switch.

#include <atomic>
#include <vector>

#include "app/app_handle.hpp"

namespace tw::test {

class FakeWindow final : public app::MainWindowControl {
 public:
  bool is_minimized() override { return minimized; }
  bool minimize() override {
    ++minimizes;
    minimized = true;
    return true;
  }
  void restore() override {
    ++restores;
    minimized = false;
  }
  void set_webview_low_memory(bool low) override { low_memory.push_back(low); }

  std::atomic<bool> minimized{false};
  std::atomic<int> minimizes{0};
  std::atomic<int> restores{0};
  std::vector<bool> low_memory;
};

}  // namespace tw::test
