/*
 * Holds a thread_local flag, so marking one thread leaves all others unmarked.
 */
#include "fin_ai/runtime_thread.h"

namespace fin_ai {
namespace {

thread_local bool t_runtime_thread = false;

}  // namespace

void set_runtime_thread(bool on) {
  t_runtime_thread = on;
}

bool is_runtime_thread() {
  return t_runtime_thread;
}

}  // namespace fin_ai
