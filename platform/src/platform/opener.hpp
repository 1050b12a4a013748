#pragma once
// Opening an address in the user's default web browser, and showing a file
// in the file manager. The launcher holds one process-wide opener; the
// desktop's own handler plugs in here, and tests put in one that plays the
// browser and the file manager.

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

// The opener in use. Until a desktop handler is set, one that refuses with
// "no web browser handler is available"; nothing is ever run through a shell.
std::shared_ptr<Opener> default_opener();
void set_default_opener(std::shared_ptr<Opener> opener);

}  // namespace tw::platform
