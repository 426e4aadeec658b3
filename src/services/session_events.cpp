/*
 * Provides one process-wide SessionEvents, created on first use and never deleted.
 */
#include "services/session_events.h"

namespace norvane {

SessionEvents* SessionEvents::instance() {
    static auto* events = new SessionEvents();
    return events;
}

}  // namespace norvane
