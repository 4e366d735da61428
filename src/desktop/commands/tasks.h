#pragma once

// What the asynchronous frame does with a job that failed, and the road of work that answers no
// call (a model download started by a command that has already answered).

#include <functional>
#include <string>
#include <string_view>

#include "desktop/commands/blocking_pool.h"

namespace vantry_desktop_lib {

class AppHandle;

// The fault record of a body that threw: one error record naming the command and nothing else
// (its arguments and the exception's text may quote the user's data), and the panic text, passed
// through the log sanitiser, in the start-up error file. A cancelled job is no fault and
// records nothing. The process goes on.
void record_task_fault(std::string_view command, const JoinFailure& failure) noexcept;

// Starts `body` on the blocking pool and returns at once; nobody waits for it. It owns what it
// captured for its whole life. A body that throws is recorded as a fault of `name`; one the pool
// never ran (the program was closing) is dropped with what it owns.
void spawn_detached(AppHandle& app, std::string name,
                    std::move_only_function<void(AppHandle&)> body);

}  // namespace vantry_desktop_lib
