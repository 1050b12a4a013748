#pragma once
// The fixed configuration the launcher's window is made from: identity, the
// window "main", the page and the policy it is served under.

#include <string>
#include <vector>

#include "shell/page_files.hpp"

namespace tw::shell {

struct Rgba8 {
  unsigned char r = 0, g = 0, b = 0, a = 255;
};

struct WindowSettings {
  std::string label = "main";
  std::string title = "Tarnwick Client";
  std::string url = "app://localhost/index.html";
  int width = 1280, height = 800;
  int min_width = 960, min_height = 600;
  bool centred = true;
  bool resizable = true;
  bool dark_frame = true;
  bool file_drops = true;
  Rgba8 background{23, 24, 29, 255};
};

struct AppContext {
  std::string product_name = "Tarnwick Client";
  std::string identifier = "dev.tarnwick.client";
  std::string version;
  WindowSettings window;
  // The window's icons, smallest first, in the launcher's own folder.
  std::vector<std::string> icons{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"};
  const PageTable* page = nullptr;
};

// Builds the context on a thread with an 8 MiB stack and waits for it.
// Throws tw::Error "unable to create thread with 8MiB stack: …" when that
// thread cannot start.
AppContext build_context(const PageTable& page);

}  // namespace tw::shell
