/*
 * Turns a 64-bit seed into a repeatable stream of 64-bit values and shapes those into uniform,
 * normal and index draws. The seed becomes a key, the key and a block counter fill a buffer, and
 * each value takes two words from it. The draws share one set of ziggurat tables and advance the
 * Rng they are given, so the order of calls decides every result. Normal and index draws may use
 * up more than one value, because they reject some.
 */
#include "fin_plan/montecarlo/random.h"

#include <bit>
#include <cmath>

namespace fin_plan::montecarlo {
namespace {

constexpr std::array<std::uint32_t, 4> kSigma = {0x61707865U, 0x3320646eU, 0x79622d32U,
                                                 0x6b206574U};

// Each step reads the word the step before it changed, so the statements can't be reordered. The
// sums rely on unsigned wrap-around at 32 bits.
void quarter(std::array<std::uint32_t, 16>& s, int a, int b, int c, int d) {
  auto& x = s;
  const auto i = [](int n) { return static_cast<std::size_t>(n); };
  x[i(a)] += x[i(b)];
  x[i(d)] = std::rotl(x[i(d)] ^ x[i(a)], 16);
  x[i(c)] += x[i(d)];
  x[i(b)] = std::rotl(x[i(b)] ^ x[i(c)], 12);
  x[i(a)] += x[i(b)];
  x[i(d)] = std::rotl(x[i(d)] ^ x[i(a)], 8);
  x[i(c)] += x[i(d)];
  x[i(b)] = std::rotl(x[i(b)] ^ x[i(c)], 7);
}

constexpr double kR = 3.654152885361009;
constexpr double kV = 0.00492867323399;

// Not constexpr: folding at compile time may round differently from the C library at run time.
double density(double x) {
  return std::exp(-x * x / 2.0);
}

Ziggurat build_ziggurat() {
  Ziggurat z;
  // Not a true edge: it is the width a rectangle of height density(kR) needs for area kV, so the
  // share of layer 0 beyond kR stands for the tail.
  z.x[0] = kV / density(kR);
  z.x[1] = kR;
  // Every layer has area kV, so the next edge lies where the density has risen by kV / x[i].
  for (std::size_t i = 1; i <= 254; ++i) {
    z.x[i + 1] = std::sqrt(-2.0 * std::log(kV / z.x[i] + density(z.x[i])));
  }
  z.x[256] = 0.0;
  for (std::size_t i = 0; i < 257; ++i) z.f[i] = density(z.x[i]);
  // These must follow the loop, which would overwrite them.
  z.f[0] = 0.000477467764586655;
  z.f[3] = 0.004037972593371872;
  z.f[94] = 0.2064054063986793;
  return z;
}

}  // namespace

std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 8>& key,
                                           const std::array<std::uint32_t, 4>& tail, int rounds) {
  std::array<std::uint32_t, 16> input{};
  for (std::size_t i = 0; i < 4; ++i) input[i] = kSigma[i];
  for (std::size_t i = 0; i < 8; ++i) input[4 + i] = key[i];
  for (std::size_t i = 0; i < 4; ++i) input[12 + i] = tail[i];
  std::array<std::uint32_t, 16> s = input;
  // Columns first, then diagonals. Each pass is two rounds, so an odd count would run one round
  // more than asked.
  for (int r = 0; r < rounds; r += 2) {
    quarter(s, 0, 4, 8, 12);
    quarter(s, 1, 5, 9, 13);
    quarter(s, 2, 6, 10, 14);
    quarter(s, 3, 7, 11, 15);
    quarter(s, 0, 5, 10, 15);
    quarter(s, 1, 6, 11, 12);
    quarter(s, 2, 7, 8, 13);
    quarter(s, 3, 4, 9, 14);
  }
  for (std::size_t i = 0; i < 16; ++i) s[i] += input[i];
  return s;
}

Rng::Rng(std::uint64_t seed) {
  std::uint64_t s = seed;
  for (auto& word : key_) {
    s = s * 0x5851F42D4C957F2DULL + 0xA17654E46FBE17F3ULL;
    const auto x = static_cast<std::uint32_t>(((s >> 18) ^ s) >> 27);
    const auto r = static_cast<int>(s >> 59);
    word = std::rotr(x, r);
  }
}

void Rng::refill() {
  for (std::size_t b = 0; b < 4; ++b) {
    const std::array<std::uint32_t, 4> tail = {static_cast<std::uint32_t>(counter_),
                                               static_cast<std::uint32_t>(counter_ >> 32), 0, 0};
    const auto block = chacha_block(key_, tail, 8);
    for (std::size_t i = 0; i < 16; ++i) buffer_[b * 16 + i] = block[i];
    ++counter_;
  }
  position_ = 0;
}

std::uint64_t Rng::next() {
  // The position starts at 64, so the first call fills the buffer. It moves by two through an even
  // size, so a value never straddles a refill.
  if (position_ + 2 > buffer_.size()) refill();
  const std::uint64_t low = buffer_[position_];
  const std::uint64_t high = buffer_[position_ + 1];
  position_ += 2;
  return low | (high << 32);
}

Rng seeded_rng(std::uint64_t seed) {
  return Rng(seed);
}

const Ziggurat& ziggurat() {
  static const Ziggurat tables = build_ziggurat();
  return tables;
}

double open01(Rng& rng) {
  const std::uint64_t w = rng.next();
  // The top 52 bits make a double in [1, 2). Subtracting slightly less than 1 keeps 0 out: w = 0
  // gives 2^-53, so the logarithms in standard_normal stay finite.
  return std::bit_cast<double>(0x3FF0000000000000ULL | (w >> 12)) - (1.0 - 0x1p-53);
}

double standard_normal(Rng& rng) {
  const Ziggurat& z = ziggurat();
  for (;;) {
    const std::uint64_t b = rng.next();
    // The low 8 bits pick the layer and the top 52 make u in [-1, 1), so the two share no bits.
    const auto i = static_cast<std::size_t>(b & 0xFF);
    const double u = std::bit_cast<double>(0x4000000000000000ULL | (b >> 12)) - 3.0;
    const double x = u * z.x[i];
    if (std::fabs(x) < z.x[i + 1]) return x;
    if (i == 0) {
      double t = 0.0;
      double y = 0.0;
      do {
        const double p = open01(rng);
        const double q = open01(rng);
        t = std::log(p) / kR;
        y = std::log(q);
      } while (-2.0 * y < t * t);
      return u < 0.0 ? t - kR : kR - t;
    }
    const double v = static_cast<double>(rng.next() >> 11) * 0x1p-53;
    if (z.f[i + 1] + (z.f[i] - z.f[i + 1]) * v < density(x)) return x;
  }
}

std::uint64_t uniform_index(Rng& rng, std::uint64_t n) {
  // Rejecting low halves above the zone leaves each index equally many values. For n = 3 the shift
  // is 62, three quarters of the values pass and each index gets 2^62 of them.
  const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
  for (;;) {
    const auto product = static_cast<unsigned __int128>(rng.next()) * n;
    if (static_cast<std::uint64_t>(product) <= zone) {
      return static_cast<std::uint64_t>(product >> 64);
    }
  }
}

}  // namespace fin_plan::montecarlo
