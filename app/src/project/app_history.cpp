/*
 * Steps the project through its undo snapshots; only a step that really restored one is logged,
 * marks collaboration dirty and asks for a preview rebuild.
 */
#include <spdlog/spdlog.h>

#include "app.hpp"
#include "ve/base/log.hpp"

namespace ve::app {

namespace {

void after_restore(App& app, core::UndoOutcome outcome, const char* line) {
  if (outcome != core::UndoOutcome::Restored) return;
  base::logger("ve_app")->info("{}", line);
  app.collab_dirty = true;
  app.request_preview_rebuild();
}

}  // namespace

void App::undo() { after_restore(*this, undo_system.undo(project), "Undo performed"); }

void App::redo() { after_restore(*this, undo_system.redo(project), "Redo performed"); }

}  // namespace ve::app
