#pragma once

#include <chrono>

namespace norvane {

using std::chrono::milliseconds;

// Every fixed duration of the client. Tests shorten them through setTimings(); nothing else
// in the code spells out a duration.
struct Timings {
    milliseconds requestTimeout{15'000};      // each request to the account service
    milliseconds monitorInterval{3'000};      // pause between kill-switch monitor passes
    milliseconds afterConnectWait{2'000};     // before asking the new public address
    milliseconds signOutWait{2'000};          // between disconnect and clearing the session
    milliseconds quitWait{2'000};             // tray "Quit": disconnect limit and exit delay
    milliseconds permissionRetryWait{1'000};  // after a refused tunnel permission
    milliseconds checkoutReloadWait{5'000};   // after a checkout page was opened
    milliseconds snackDuration{4'000};        // how long one dashboard message stays shown
    milliseconds tunnelRemovalLimit{10'000};  // for a replaced tunnel service to be gone
};

const Timings& timings();
void setTimings(const Timings& values);

}  // namespace norvane
