/*
 * Runs work nobody waits for on the blocking pool and records it when it fails. The pool hands
 * each job's outcome to a callback, which passes failures to record_task_fault under the name
 * given at the start.
 */
#include "desktop/commands/tasks.h"

#include <fmt/format.h>

#include <utility>

#include "desktop/commands/app_handle.h"
#include "desktop/commands/frame.h"
#include "desktop/crash.h"
#include "fin_log/sanitize.h"

namespace vantry_desktop_lib {

void record_task_fault(std::string_view command, const JoinFailure& failure) noexcept {
  if (failure.kind == JoinFailure::Kind::cancelled) return;
  // Logged before the text is built, so the record stands even if formatting or writing the file
  // throws.
  frame::log_fault(command);
  try {
    std::string text = failure.kind == JoinFailure::Kind::panicked_with_text
                           ? fmt::format("task {} of command {} panicked:\n{}", failure.task,
                                         command, fin_log::sanitize::sanitize(failure.message))
                           : fmt::format("task {} of command {} panicked", failure.task, command);
    write_startup_error_file(text);
  } catch (...) {
    // Recording a fault never becomes a second one.
  }
}

void spawn_detached(AppHandle& app, std::string name,
                    std::move_only_function<void(AppHandle&)> body) {
  // The job keeps a bare pointer, so the AppHandle must outlive the work on the pool.
  AppHandle* handle = &app;
  app.blocking_pool().submit([handle, body = std::move(body)]() mutable { body(*handle); },
                             [name = std::move(name)](JoinOutcome<void> outcome) {
                               if (!outcome) record_task_fault(name, outcome.error());
                             });
}

}  // namespace vantry_desktop_lib
