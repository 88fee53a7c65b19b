#include "fuzzsession.h"

#include "session/session.h"

namespace fuzzing {

adapter::Task<> pollOnce(session::Session &s)
{
    co_await s.poll();
}

} // namespace fuzzing
