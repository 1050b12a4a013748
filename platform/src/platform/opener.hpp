#pragma once
// Opening an address in the user's default web browser, and showing a file
// in the file manager. The launcher's opener is one of its services (the
// desktop's own handler, platform/desktop_opener.hpp); tests plug in one that
// plays the browser and the file manager.

#include <filesystem>
#include <memory>
#include <string>

namespace tw::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Hands `url` to the browser and returns; throws tw::Error when it cannot.
  virtual void open_url(const std::string& url) = 0;
  // Shows the file or folder at the absolute path `item` in the file manager,
  // selected, and returns; throws tw::Error when it cannot. Runs on the
  // window's thread, so it never waits long. This one refuses with "no file
  // manager is available".
  virtual void reveal(const std::filesystem::path& item);
};

// The opener of a launcher without a desktop: it refuses with "no web
// browser handler is available" (and "no file manager is available");
// nothing is ever run through a shell.
std::shared_ptr<Opener> refusing_opener();

}  // namespace tw::platform
