#pragma once

// The mark of the threads that drive asynchronous tasks. A blocking wait for a model reply on
// such a thread would stall every task queued behind it, so the wait checks the mark and ends
// the process as a programming fault instead; the task runtime sets it on each of its threads.
namespace fin_ai {

// Marks (or unmarks) the calling thread.
void set_runtime_thread(bool on);
[[nodiscard]] bool is_runtime_thread();

}  // namespace fin_ai
