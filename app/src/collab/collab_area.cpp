/*
 * Creates the session event channel on first use and hands out copies of its sending end.
 */
#include "collab/collab_area.hpp"

namespace ve::app {

collab::EventSender CollabArea::collab_event_sender() {
  if (!collab_event_tx) {
    auto [tx, rx] = base::Channel<collab::CollabEvent>::unbounded();
    collab_event_tx = std::move(tx);
    collab_event_rx = std::move(rx);
  }
  return *collab_event_tx;
}

}  // namespace ve::app
