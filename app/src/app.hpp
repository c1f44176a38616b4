#pragma once
// The editor's state object, one per window.
#include <memory>

#include "native_window.hpp"
#include "repaint.hpp"

namespace ve::app {

class App : public WindowApp {
 public:
  static std::unique_ptr<App> create(std::shared_ptr<RepaintScheduler> repaint);

  void update(FrameContext& frame) override;
  void on_exit() override;

  // Worker threads keep this to ask for a frame after they report.
  const std::shared_ptr<RepaintScheduler>& repaint() const { return repaint_; }

 private:
  explicit App(std::shared_ptr<RepaintScheduler> repaint);

  void draw_editor_screen();

  std::shared_ptr<RepaintScheduler> repaint_;
  bool visuals_applied_ = false;
};

}  // namespace ve::app
