// The coverage a fuzz target gives libFuzzer: GCC's -fsanitize-coverage=trace-pc calls
// __sanitizer_cov_trace_pc at every edge of the code it builds, and each call counts in one of
// 65,536 counters chosen by the address it was called from, which libFuzzer reads as the
// counters of one module. GCC's comparisons of floats and doubles (trace-cmp) are passed over:
// libFuzzer takes only those of integers.

#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);

namespace {

constexpr std::size_t kCounters = std::size_t{1} << 16;
alignas(64) std::uint8_t counters[kCounters];

// Before libFuzzer starts its first run: a constructor of this file's own.
[[gnu::constructor]] void hand_over_counters() {
  __sanitizer_cov_8bit_counters_init(counters, counters + kCounters);
}

}  // namespace

extern "C" [[gnu::no_sanitize_coverage, gnu::no_sanitize_address]] void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  counters[(pc ^ (pc >> 16)) & (kCounters - 1)]++;
}

extern "C" [[gnu::no_sanitize_coverage]] void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" [[gnu::no_sanitize_coverage]] void __sanitizer_cov_trace_cmpd(double, double) {}
