#pragma once

#include <functional>

// SIGTERM, SIGHUP and SIGINT (a logout, a closed terminal, Ctrl+C, a system shutdown) taken
// into the event loop: the handler runs there, as for the end of the desktop session, and the
// program ends itself afterwards. With no handler set, a signal ends the program at once, as
// it would without this; so does a second signal while the first one's end is under way. A
// signal the program was started ignoring stays ignored.
namespace EndSignals {

// Installs the signal handlers; once, after the application object exists.
void install();

// What a signal does: set by the main window for its life, cleared (empty) when it goes.
void setHandler(std::function<void()> handler);

}  // namespace EndSignals
