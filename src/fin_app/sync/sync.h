#pragma once

// One household-sync pass through the folder: what it sends, reads, takes in and follows up
// (App::sync_round, App::household_sync_now in sync.cpp). Nothing of the folder calls it; the
// README.md beside it maps the floors below.

#include <functional>

namespace fin_app {

// Called by a pass between the files it writes and reads, for a caller that holds the App's lock
// to let it go for a moment and take it again, so that the window answers while a long pass
// runs; the pass reads anew what another command may have changed meanwhile. False stops the
// pass there: what it did stays, and the rest waits for the next pass.
using BetweenFiles = std::function<bool()>;

}  // namespace fin_app
