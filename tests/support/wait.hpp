// The tests' one way to wait: for a condition, until a deadline, never for a fixed time.
// A test that needs something to have happened asks for it here and fails when it does not
// happen in time, however fast or slow the machine is.
#pragma once

#include <chrono>
#include <thread>

namespace tessarine::testing {

// Calls `done` until it returns true (then true) or until `deadline` has passed since the
// call (then false, after one last try), pausing `every` between tries. `done` runs on the
// calling thread and may block; its own time counts against the deadline.
template <class Condition>
bool WaitFor(Condition&& done, std::chrono::milliseconds deadline,
             std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(every);
  }
}

}  // namespace tessarine::testing
