#pragma once

#include "link/task.h"

namespace session {
class Session;
}

namespace fuzzing {

// One poll of the session as a task of its own (what the search's timer runs).
// Compiled without the fuzzer's coverage: clang 14 cannot lay out its tables for
// coroutines together with UBSan.
adapter::Task<> pollOnce(session::Session &s);

} // namespace fuzzing
