#pragma once
// The launcher's one window "main": a GTK window holding a WebKitGTK web view
// that shows the embedded page from the app scheme, files below the granted
// folders on the asset scheme, and the page's host object over a script
// message handler. Everything here runs on the GTK main thread; replies and
// events from other threads are queued to it in order.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "platform/opener.hpp"
#include "report/events.hpp"
#include "shell/app_context.hpp"
#include "shell/asset_scope.hpp"
#include "shell/browser_transport.hpp"
#include "shell/main_queue.hpp"

namespace tw::shell {

class MainWindow final : public report::EventSink, public app::MainWindowControl {
 public:
  // Creates the window, shows it and starts loading the page. GTK must have
  // been initialised. The context's icons are read below `resources`.
  MainWindow(const AppContext& ctx, const AssetScope& assets, const std::filesystem::path& resources);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Where the page's commands go; until it is set they wait in the main
  // loop's queue (the loop runs only after it is set).
  void set_invoke(InvokeFn invoke);
  // Where web links the user follows open; unset, they go nowhere.
  void set_link_opener(std::shared_ptr<platform::Opener> opener);

  // Un-minimises the window and gives it the focus (a second start).
  void bring_forward();

  // Any thread.
  void emit(std::string_view event, std::string payload_json) override;

  // Any thread; the work itself is queued to the main thread. The state is
  // the one the window manager last reported.
  bool is_minimized() override;
  bool minimize() override;
  void restore() override;
  // The web view drops its page cache while low; WebKitGTK offers no finer
  // memory target.
  void set_webview_low_memory(bool low) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::shell
