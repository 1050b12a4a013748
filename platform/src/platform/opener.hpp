#pragma once
// Opening an address in the user's default web browser. The launcher holds
// one process-wide opener; the desktop's own handler plugs in here, and tests
// put in one that plays the browser.

#include <memory>
#include <string>

namespace tw::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Hands `url` to the browser and returns; throws tw::Error when it cannot.
  virtual void open_url(const std::string& url) = 0;
};

// The opener in use. Until a desktop handler is set, one that refuses with
// "no web browser handler is available"; nothing is ever run through a shell.
std::shared_ptr<Opener> default_opener();
void set_default_opener(std::shared_ptr<Opener> opener);

}  // namespace tw::platform
