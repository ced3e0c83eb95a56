#pragma once
// SIGTERM and SIGINT as a call on the user-interface thread.
#include <functional>

class QObject;

namespace platform {

// From now on SIGTERM and SIGINT call onSignal on the thread of owner's event loop
// instead of ending the process (once per burst of signals). Set up once; a later call
// changes nothing. False when the signals could not be caught.
bool callOnTerminationSignals(QObject* owner, std::function<void()> onSignal);

}  // namespace platform
