/*
 * Reads JSON text in one forward pass over a single position, either step by step for typed
 * readers or whole into a Value. A step peeks past white space, decides by the next byte and moves
 * on; errors take their line and column from where the position then stands. Containers are
 * entered by open, walked by next_element or next_key with a `first` flag, and left by a close
 * call that gives the nesting allowance back. Whole values gather on two stacks shared by the open
 * containers, and strings are swept in blocks, with slower steps for escapes.
 */
#include "fin_json/reader.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fin_core/text.h"

namespace fin_json {
namespace {

// JSON allows only these four, so a form feed or a no-break space is an error.
bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Bytes that end a plain run inside a string: the quote, the backslash and control characters.
constexpr auto kStringStop = [] {
  std::array<bool, 256> stop{};
  for (int c = 0; c < 0x20; ++c) stop[static_cast<std::size_t>(c)] = true;
  stop['"'] = true;
  stop['\\'] = true;
  return stop;
}();

// One in each byte, and the top bit of each byte; kOnes times a byte value repeats that value in
// all eight bytes.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The high bit of each zero byte of the word. Only the lowest marked byte is certain (a borrow
// can mark a byte above a zero one), which is all the string sweep asks.
constexpr std::uint64_t zero_bytes(std::uint64_t w) {
  // Taking 1 from a zero byte borrows and sets its top bit; `& ~w` drops bytes whose top bit was
  // set already.
  return (w - kOnes) & ~w & kHighBits;
}

// Marks the quotes, backslashes and bytes below 0x20 of the word; the lowest mark is exact.
constexpr std::uint64_t string_stops(std::uint64_t w) {
  // Taking 0x20 leaves the top bit set for bytes below 0x20. A byte such as 0xC3 would give 0xA3,
  // also with its top bit set, and `& ~w` takes it out.
  const std::uint64_t control = (w - kOnes * 0x20) & ~w & kHighBits;
  // XOR with the repeated character turns its matches into zero bytes.
  return control | zero_bytes(w ^ (kOnes * '"')) | zero_bytes(w ^ (kOnes * '\\'));
}

#if defined(__SSE2__)
// The stops of the 16 bytes at p (quotes, backslashes, bytes below 0x20) as one bit per byte,
// and in `high` the bytes above ASCII. Every x86-64 has these vector steps.
inline unsigned string_stops16(const char* p, unsigned& high) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i last_control = _mm_set1_epi8(0x1F);
  // SSE2 has no unsigned byte comparison, so a byte is below 0x20 when the larger of it and 0x1F
  // is still 0x1F.
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control);
  const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
  high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
}
#endif

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes UTF-8. For U+20AC the three-byte branch gives E2 82 AC. parse_string passes no
// surrogates, and joined pairs end at 0x10FFFF, so four bytes are enough.
void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Whether a literal whose conversion was out of range is too large (rather than too small):
// its decimal order of magnitude, from the digits and the exponent, is above zero.
bool literal_overflows(std::string_view literal) {
  // The literal has passed scan_number_literal, so it isn't empty and a digit follows the sign.
  // 1e400 has one integer digit and order 400, too large; 0.001e-400 has two zeros after the point
  // and order -403, too small.
  std::size_t i = literal[0] == '-' ? 1 : 0;
  long long magnitude = 0;
  std::size_t int_digits = 0;
  bool leading_zero_int = literal[i] == '0';
  while (i < literal.size() && is_digit(literal[i])) {
    ++int_digits;
    ++i;
  }
  long long fraction_zeros = 0;
  if (i < literal.size() && literal[i] == '.') {
    ++i;
    while (i < literal.size() && literal[i] == '0') {
      ++fraction_zeros;
      ++i;
    }
    while (i < literal.size() && is_digit(literal[i])) ++i;
  }
  long long exponent = 0;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    bool negative = false;
    if (literal[i] == '+' || literal[i] == '-') negative = literal[i++] == '-';
    for (; i < literal.size(); ++i) {
      // Once the exponent reaches a billion, further digits are dropped, which keeps it below ten
      // billion and away from overflow.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (literal[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // The power of ten of the first digit that isn't zero: the 2 of 250 stands at 10^2, the 5 of
  // 0.05 at 10^-2.
  magnitude = leading_zero_int ? -(fraction_zeros + 1) + exponent
                               : static_cast<long long>(int_digits) - 1 + exponent;
  return magnitude > 0;
}

// The items one open array or object has put on the reader's stack, taken off again when it is
// done with them, whichever way its reading ends.
template <class Item>
class OpenItems {
 public:
  // The base is kept as an index, since the stack may move in memory as inner containers grow it.
  explicit OpenItems(std::vector<Item>& stack) : stack_(stack), base_(stack.size()) {}
  OpenItems(const OpenItems&) = delete;
  OpenItems& operator=(const OpenItems&) = delete;
  ~OpenItems() { stack_.resize(base_); }

  [[nodiscard]] typename std::vector<Item>::iterator begin() {
    return stack_.begin() + static_cast<std::ptrdiff_t>(base_);
  }
  [[nodiscard]] Item* first() { return stack_.data() + base_; }
  [[nodiscard]] Item* last() { return stack_.data() + stack_.size(); }

 private:
  std::vector<Item>& stack_;
  std::size_t base_;
};

// The free-value steps read into null values only and make each value in its place: a value
// made aside and moved in is read back right after its bytes were written, which stalls.
template <class... Args>
void put(Value* out, Args&&... args) {
  // `out` must hold a live value, and the arguments must not refer into it, because it is
  // destroyed before they are used.
  std::destroy_at(out);
  std::construct_at(out, std::forward<Args>(args)...);
}

constexpr std::string_view kTooManyItems = "too many items in a value";

bool starts_container(int next) {
  return next == '[' || next == '{';
}

}  // namespace

Position JsonTextReader::position_of(std::size_t index) const {
  Position position;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++position.line;
      line_start = i + 1;
    }
  }
  position.column = index - line_start;
  return position;
}

// For errors in what was just read: the last byte taken is the error point.
Error JsonTextReader::error_here(std::string message) const {
  return Error{std::move(message), position_of(pos_)};
}

// For a byte that was peeked but not taken: it counts as the error point, and at the end of the
// text the index is held to the text's size.
Error JsonTextReader::error_at_peek(std::string message) const {
  return Error{std::move(message), position_of(std::min(text_.size(), pos_ + 1))};
}

int JsonTextReader::peek_after_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  // Bytes come back as 0 to 255, so that 0xFF can't be taken for the -1 that means the end.
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

Status JsonTextReader::expect_end() {
  if (peek_after_ws() != -1) return std::unexpected(error_at_peek("trailing characters"));
  return {};
}

// The caller has taken the first letter. A wrong byte is taken before the error is made, so the
// column includes it: nuxl fails at column 3.
Status JsonTextReader::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a value"));
    if (text_[pos_++] != expected) return std::unexpected(error_here("expected ident"));
  }
  return {};
}

Status JsonTextReader::decode_hex4(std::uint32_t& out) {
  // With fewer than four bytes left the error is an early end, even if one of them isn't a hex
  // digit.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return std::unexpected(error_here("EOF while parsing a string"));
  }
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(text_[pos_++]);
    if (digit < 0) return std::unexpected(error_here("invalid escape"));
    out = (out << 4) | static_cast<std::uint32_t>(digit);
  }
  return {};
}

// After the opening quote: the common text, plain ASCII up to its closing quote, found in
// whole 16-byte steps and given as the part of the text it is. Anything else (an escape, a
// control byte, a byte above ASCII, the last 15 bytes of the text) is left, untouched, to
// parse_string.
inline bool JsonTextReader::plain_string(std::string_view& text) {
#if defined(__SSE2__)
  const char* const data = text_.data();
  const std::size_t size = text_.size();
  for (std::size_t p = pos_; size - p >= 16; p += 16) {
    unsigned high = 0;
    const unsigned stops = string_stops16(data + p, high);
    if (stops == 0) {
      if (high != 0) return false;
      continue;
    }
    const auto plain = static_cast<unsigned>(std::countr_zero(stops));
    // Looks only at the bytes before the stop: with the quote at byte 5 the mask is 0x1F. Bytes
    // after it belong to what follows the string. A stop other than the quote means an escape or a
    // control byte, left to parse_string.
    if ((high & ((1U << plain) - 1)) != 0 || data[p + plain] != '"') return false;
    text = text_.substr(pos_, p + plain - pos_);
    pos_ = p + plain + 1;
    return true;
  }
#else
  (void)text;
#endif
  // Also the answer when fewer than 16 bytes are left, and on builds without SSE2 the only one.
  return false;
}

Status JsonTextReader::parse_string_body(std::string& out) {
  std::string_view text;
  if (auto s = parse_string(text, out); !s) return s;
  // Decoded text already stands in `out`; a text without escapes is a view of the source and is
  // copied here.
  if (text.data() != out.data()) out.assign(text);
  return {};
}

// After the opening quote; leaves the reader after the closing one. A text without escapes is
// given as the part of the text it is; the first escape starts decoding into the buffer.
Status JsonTextReader::parse_string(std::string_view& text, std::string& buffer) {
  bool decoding = false;
  // Kept across runs, so that one check at the end covers the whole string.
  bool high_bytes = false;
  // Start of the bytes not yet copied to the buffer; it moves past each escape.
  std::size_t run = pos_;
  const std::size_t size = text_.size();
  const char* const data = text_.data();
  for (;;) {
    // Plain bytes in one sweep, sixteen (or eight) at a time; in a block that holds a stop the
    // lowest mark says where it is. Whether any plain byte is above ASCII is gathered on the way.
    std::uint64_t seen_words = 0;
    bool stopped = false;
#if defined(__SSE2__)
    while (size - pos_ >= 16) {
      unsigned high = 0;
      const unsigned stops = string_stops16(data + pos_, high);
      if (stops != 0) {
        const auto plain = static_cast<unsigned>(std::countr_zero(stops));
        if ((high & ((1U << plain) - 1)) != 0) seen_words = kHighBits;
        pos_ += plain;
        stopped = true;
        break;
      }
      if (high != 0) seen_words = kHighBits;
      pos_ += 16;
    }
#endif
    while (!stopped && size - pos_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, data + pos_, 8);
      if constexpr (std::endian::native == std::endian::little) {
        if (const std::uint64_t stops = string_stops(word); stops != 0) {
          const auto plain = static_cast<unsigned>(std::countr_zero(stops)) / 8;
          // Keeps the bytes before the stop: with three of them the shift is 40 and the low 24
          // bits stay. With none the shift would be 64, which is undefined, hence the test.
          if (plain != 0) seen_words |= word & (~std::uint64_t{0} >> (64 - 8 * plain));
          pos_ += plain;
          stopped = true;
          break;
        }
      } else if (string_stops(word) != 0) {
        // In big-endian order the lowest mark isn't the first stop in the text, so the byte loop
        // below finds it.
        break;
      }
      seen_words |= word;
      pos_ += 8;
    }
    unsigned char seen = (seen_words & kHighBits) != 0 ? 0x80 : 0;
    while (!stopped && pos_ < size) {
      const auto byte = static_cast<unsigned char>(data[pos_]);
      if (kStringStop[byte]) break;
      seen |= byte;
      ++pos_;
    }
    if (seen & 0x80) high_bytes = true;
    if (pos_ >= size) return std::unexpected(error_here("EOF while parsing a string"));
    const auto byte = static_cast<unsigned char>(data[pos_]);
    if (byte == '"') {
      if (decoding) {
        buffer.append(text_.data() + run, pos_ - run);
        text = buffer;
      } else {
        text = text_.substr(run, pos_ - run);
      }
      ++pos_;
      break;
    }
    if (byte < 0x20) {
      ++pos_;
      return std::unexpected(
          error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (decoding) {
      buffer.append(text_.data() + run, pos_ - run);
    } else {
      // assign and not append: the buffer may still hold an earlier text.
      buffer.assign(text_.data() + run, pos_ - run);
      decoding = true;
    }
    std::string& out = buffer;
    ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    const char escape = text_[pos_++];
    switch (escape) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        std::uint32_t first = 0;
        if (auto s = decode_hex4(first); !s) return s;
        // A low surrogate may only come second; it is refused here with the same message as a high
        // one left alone.
        if (first >= 0xDC00 && first <= 0xDFFF) {
          return std::unexpected(error_here("lone leading surrogate in hex escape"));
        }
        if (first < 0xD800 || first > 0xDBFF) {
          append_code_point(out, first);
          break;
        }
        for (const char expected : {'\\', 'u'}) {
          if (pos_ >= text_.size()) {
            return std::unexpected(error_here("EOF while parsing a string"));
          }
          if (text_[pos_++] != expected) {
            return std::unexpected(error_here("unexpected end of hex escape"));
          }
        }
        std::uint32_t second = 0;
        if (auto s = decode_hex4(second); !s) return s;
        if (second < 0xDC00 || second > 0xDFFF) {
          return std::unexpected(error_here("lone leading surrogate in hex escape"));
        }
        // Each half gives ten bits: D83D DE00 gives 0xF600, plus 0x10000 is U+1F600.
        append_code_point(out, (((first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000);
        break;
      }
      default:
        return std::unexpected(error_here("invalid escape"));
    }
    run = pos_;
  }
  // Stored texts come from this program's writer, which only writes valid UTF-8; anything else
  // is damage, and is refused rather than passed on.
  if (high_bytes && !fin_core::text::is_valid_utf8(text)) {
    return std::unexpected(error_here("invalid unicode code point"));
  }
  return {};
}

// The reader must stand on a minus sign or a digit. The scan checks the JSON grammar and stops at
// the first byte that can't go on; that byte isn't judged here, so for 12x the literal is 12 and
// the caller's next step meets the x.
Result<std::string_view> JsonTextReader::scan_number_literal(bool& is_float) {
  const std::size_t start = pos_;
  is_float = false;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= text_.size()) return std::unexpected(error_here("invalid number"));
  const char lead = text_[pos_];
  if (lead == '0') {
    ++pos_;
    // JSON has no leading zeros: 01 fails at the 1.
    if (pos_ < text_.size() && is_digit(text_[pos_])) {
      return std::unexpected(error_at_peek("invalid number"));
    }
  } else if (is_digit(lead)) {
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  } else {
    ++pos_;
    return std::unexpected(error_here("invalid number"));
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error_at_peek("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return std::unexpected(error_at_peek("invalid number"));
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    is_float = true;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) {
      ++pos_;
      return std::unexpected(error_here("invalid number"));
    }
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    is_float = true;
  }
  return text_.substr(start, pos_ - start);
}

Result<std::string_view> JsonTextReader::read_number_text(std::string_view expecting) {
  const int next = peek_after_ws();
  bool is_float = false;
  if (next == '-' || (next >= '0' && next <= '9')) return scan_number_literal(is_float);
  return std::unexpected(invalid_type(expecting));
}

Result<Number> JsonTextReader::parse_number_literal() {
  bool is_float = false;
  auto scanned = scan_number_literal(is_float);
  if (!scanned) return std::unexpected(std::move(scanned).error());
  const std::string_view literal = *scanned;
  const bool negative = literal.front() == '-';
  const char* first = literal.data();
  const char* last = literal.data() + literal.size();
  Number number;
  // Whole numbers are tried as 64-bit integers, unsigned without a minus and signed with one. One
  // that doesn't fit, such as 18446744073709551616, falls through to the float below.
  if (!is_float) {
    if (!negative) {
      const auto r = std::from_chars(first, last, number.u);
      if (r.ec == std::errc{}) {
        number.kind = Number::Kind::unsigned_integer;
        return number;
      }
    } else {
      const auto r = std::from_chars(first, last, number.i);
      if (r.ec == std::errc{}) {
        if (number.i == 0) {  // "-0" is the float -0.0
          number.kind = Number::Kind::floating;
          number.f = -0.0;
        } else {
          number.kind = Number::Kind::negative_integer;
        }
        return number;
      }
    }
  }
  number.kind = Number::Kind::floating;
  const auto r = std::from_chars(first, last, number.f);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports both ends as out of range: 1e400 is an error, while 1e-400 becomes zero
    // with its sign kept.
    if (literal_overflows(literal)) return std::unexpected(error_here("number out of range"));
    number.f = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc{}) {
    return std::unexpected(error_here("invalid number"));
  }
  return number;
}

// Takes the scalar that stands there, so the error points at its end; if the scalar is itself
// malformed, its syntax error is returned instead. Arrays and objects aren't entered, and the
// position stays before their bracket.
Error JsonTextReader::invalid_type(std::string_view expecting) {
  const int next = peek_after_ws();
  std::string found;
  switch (next) {
    case -1:
      return error_at_peek("EOF while parsing a value");
    case 'n':
      ++pos_;
      if (auto s = parse_ident("ull"); !s) return s.error();
      found = "null";
      break;
    case 't':
      ++pos_;
      if (auto s = parse_ident("rue"); !s) return s.error();
      found = describe_bool(true);
      break;
    case 'f':
      ++pos_;
      if (auto s = parse_ident("alse"); !s) return s.error();
      found = describe_bool(false);
      break;
    case '"': {
      ++pos_;
      std::string text;
      if (auto s = parse_string_body(text); !s) return s.error();
      found = describe_string(text);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      if (next != '-' && !is_digit(static_cast<char>(next))) return error_at_peek("expected value");
      auto number = parse_number_literal();
      if (!number) return number.error();
      return error_here(json_number_type_error(*number, expecting));
    }
  }
  return error_here(invalid_type_message(found, expecting));
}

Status JsonTextReader::read_string(std::string& out) {
  if (peek_after_ws() != '"') return std::unexpected(invalid_type("a string"));
  ++pos_;
  return parse_string_body(out);
}

Status JsonTextReader::read_bool(bool& out) {
  const int next = peek_after_ws();
  if (next == 't') {
    ++pos_;
    // Set before the rest of the word is checked, so after a failure `out` may have changed.
    out = true;
    return parse_ident("rue");
  }
  if (next == 'f') {
    ++pos_;
    out = false;
    return parse_ident("alse");
  }
  return std::unexpected(invalid_type("a boolean"));
}

Result<Number> JsonTextReader::read_number(std::string_view expecting) {
  const int next = peek_after_ws();
  if (next == '-' || (next >= '0' && next <= '9')) return parse_number_literal();
  return std::unexpected(invalid_type(expecting));
}

// False means that no null stands there: only white space has been taken, and the caller can go on
// to read the value.
Result<bool> JsonTextReader::read_null() {
  if (peek_after_ws() != 'n') return false;
  ++pos_;
  if (auto s = parse_ident("ull"); !s) return std::unexpected(std::move(s).error());
  return true;
}

// The caller has peeked the bracket, which is taken here. An allowance of 3 lets two levels open
// and refuses the third; the close calls give one back each.
Status JsonTextReader::open() {
  if (--allowance_ == 0) return std::unexpected(error_at_peek("recursion limit exceeded"));
  ++pos_;
  return {};
}

// True means the caller must read an element before asking again. The closing bracket is left for
// close_array.
Result<bool> JsonTextReader::next_element(bool& first) {
  int next = peek_after_ws();
  if (next == ']') return false;
  // A comma before the first element isn't taken here: [,1] gives true, and reading the element
  // then fails on the comma.
  if (next == ',' && !first) {
    ++pos_;
    next = peek_after_ws();
    if (next == ']') return std::unexpected(error_at_peek("trailing comma"));
    if (next == -1) return std::unexpected(error_at_peek("EOF while parsing a value"));
    return true;
  }
  if (next == -1) return std::unexpected(error_at_peek("EOF while parsing a list"));
  if (!first) return std::unexpected(error_at_peek("expected `,` or `]`"));
  first = false;
  return true;
}

// May be called before the end was seen, by a reader that wants no more elements; what is left
// then decides the error. After one element, [1,] has a trailing comma and [1,2] has trailing
// characters.
Status JsonTextReader::close_array() {
  const int next = peek_after_ws();
  if (next == ']') {
    ++pos_;
    ++allowance_;
    return {};
  }
  if (next == -1) return std::unexpected(error_at_peek("EOF while parsing a list"));
  if (next == ',') {
    ++pos_;
    if (peek_after_ws() == ']') return std::unexpected(error_at_peek("trailing comma"));
  }
  return std::unexpected(error_at_peek("trailing characters"));
}

Result<bool> JsonTextReader::next_key(bool& first, std::string& key) {
  std::string_view text;
  auto more = next_key_text(first, text, key);
  if (more && *more && text.data() != key.data()) key.assign(text);
  return more;
}

// The key is a view into the text or into the buffer, so it lasts only until the buffer is used
// again. The closing brace is left for close_object.
Result<bool> JsonTextReader::next_key_text(bool& first, std::string_view& key,
                                           std::string& buffer) {
  int next = peek_after_ws();
  if (next == '}') return false;
  if (next == ',' && !first) {
    ++pos_;
    next = peek_after_ws();
  } else if (next == -1) {
    return std::unexpected(error_at_peek("EOF while parsing an object"));
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(error_at_peek("expected `,` or `}`"));
  }
  if (next == '"') {
    ++pos_;
    // Both the first key and one after a comma come here. plain_string moves nothing when it gives
    // up, so parse_string can start at the same byte.
    if (plain_string(key)) return true;
    if (auto s = parse_string(key, buffer); !s) return std::unexpected(std::move(s).error());
    return true;
  }
  if (next == '}') return std::unexpected(error_at_peek("trailing comma"));
  if (next == -1) return std::unexpected(error_at_peek("EOF while parsing a value"));
  return std::unexpected(error_at_peek("key must be a string"));
}

Status JsonTextReader::read_colon() {
  const int next = peek_after_ws();
  if (next == ':') {
    ++pos_;
    return {};
  }
  if (next == -1) return std::unexpected(error_at_peek("EOF while parsing an object"));
  return std::unexpected(error_at_peek("expected `:`"));
}

Status JsonTextReader::close_object() {
  const int next = peek_after_ws();
  if (next == '}') {
    ++pos_;
    ++allowance_;
    return {};
  }
  if (next == ',') return std::unexpected(error_at_peek("trailing comma"));
  if (next == -1) return std::unexpected(error_at_peek("EOF while parsing an object"));
  return std::unexpected(error_at_peek("trailing characters"));
}

// Like close_object, except that a comma or another wrong byte gives "expected value".
Status JsonTextReader::close_enum_object() {
  const int next = peek_after_ws();
  if (next == '}') {
    ++pos_;
    ++allowance_;
    return {};
  }
  if (next == -1) return std::unexpected(error_at_peek("EOF while parsing an object"));
  return std::unexpected(error_at_peek("expected value"));
}

// After "[": an array of at least one element, each a plain integer from 0 to 255 without
// sign, fraction or exponent, up to and past its "]"; anything else leaves the position where
// it was, for the general steps (and their errors) to read the array again.
std::optional<Value::Bytes> JsonTextReader::scan_byte_array() {
  // Works on a copy of the position, so giving up needs no undoing.
  std::size_t p = pos_;
  const std::size_t n = text_.size();
  const auto skip_ws = [&] {
    while (p < n && is_ws(text_[p])) ++p;
  };
  const auto ends_number = [&] {
    return p >= n || (!is_digit(text_[p]) && text_[p] != '.' && text_[p] != 'e' &&
                      text_[p] != 'E');
  };
  Value::Bytes bytes;
  skip_ws();
  for (;;) {
    if (p >= n || !is_digit(text_[p])) return std::nullopt;
    unsigned value = 0;
    if (text_[p] == '0') {
      ++p;
    } else {
      // Three digits at most, so the value stays below 1000; in 1234 the fourth digit then fails
      // ends_number, as does the 1 of 01.
      for (int digits = 0; p < n && is_digit(text_[p]) && digits < 3; ++digits, ++p) {
        value = value * 10 + static_cast<unsigned>(text_[p] - '0');
      }
    }
    if (value > 255 || !ends_number()) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(value));
    skip_ws();
    if (p >= n) return std::nullopt;
    if (text_[p] == ']') break;
    if (text_[p] != ',') return std::nullopt;
    ++p;
    skip_ws();
  }
  pos_ = p + 1;
  return bytes;
}

// With a null `out` the value is checked for syntax and passed over: nothing is stored, and the
// item count isn't spent. Otherwise `out` must point to a null value that stays in place while it
// is filled.
Status JsonTextReader::read_value_at(Value* out) {
  const int next = peek_after_ws();
  switch (next) {
    case -1:
      return std::unexpected(error_at_peek("EOF while parsing a value"));
    case 'n':
      ++pos_;
      if (out != nullptr) put(out);
      return parse_ident("ull");
    case 't':
      ++pos_;
      if (out != nullptr) put(out, true);
      return parse_ident("rue");
    case 'f':
      ++pos_;
      if (out != nullptr) put(out, false);
      return parse_ident("alse");
    case '"': {
      ++pos_;
      std::string_view text;
      if (!plain_string(text)) {
        if (auto s = parse_string(text, scratch_); !s) return s;
      }
      if (out != nullptr) put(out, text);
      return {};
    }
    case '[': {
      if (auto s = open(); !s) return s;
      if (out != nullptr) {
        if (auto bytes = scan_byte_array()) {
          // The scan took the closing bracket itself, so close_array won't run and the allowance
          // is given back here.
          ++allowance_;
          put(out, Value::byte_array(std::move(*bytes)));
          return {};
        }
      }
      // The elements gather on the reader's stack, above those of the arrays that hold this
      // one, and the array takes them in one allocation of its size when it closes.
      OpenItems<Value> elements(open_elements_);
      bool first = true;
      for (;;) {
        auto more = next_element(first);
        if (!more) return std::unexpected(std::move(more).error());
        if (!*more) break;
        if (out == nullptr) {
          if (auto s = read_value_at(nullptr); !s) return s;
          continue;
        }
        // Elements and members of nested containers draw on the same count, and closing one gives
        // nothing back. The numbers of a byte array, taken above, aren't counted.
        if (items_left_ == 0) return std::unexpected(error_at_peek(std::string(kTooManyItems)));
        --items_left_;
        if (starts_container(peek_after_ws())) {
          // An array or object grows the stacks while it is read: it is read beside them.
          Value element;
          // A pointer into the stack would dangle if the inner read made it grow, so only scalars
          // are read straight into their slot.
          if (auto s = read_value_at(&element); !s) return s;
          open_elements_.push_back(std::move(element));
        } else if (auto s = read_value_at(&open_elements_.emplace_back()); !s) {
          return s;
        }
      }
      if (auto s = close_array(); !s) return s;
      if (out != nullptr) {
        if (elements.first() == open_elements_.data()) {
          // Nothing below: the array takes the stack itself, its largest part uncopied.
          put(out, std::move(open_elements_));
          // A moved-from vector has no promised content; clearing it makes it empty for the next
          // array.
          open_elements_.clear();
        } else {
          put(out, Value::Array(std::make_move_iterator(elements.begin()),
                                std::make_move_iterator(open_elements_.end())));
        }
      }
      return {};
    }
    case '{': {
      if (auto s = open(); !s) return s;
      // The members gather as the elements do; the object's block is made when it closes.
      OpenItems<Object::value_type> members(open_members_);
      bool first = true;
      for (;;) {
        std::string_view key_text;
        auto more = next_key_text(first, key_text, scratch_);
        if (!more) return std::unexpected(std::move(more).error());
        if (!*more) break;
        if (out == nullptr) {
          if (auto s = read_colon(); !s) return s;
          if (auto s = read_value_at(nullptr); !s) return s;
          continue;
        }
        if (items_left_ == 0) return std::unexpected(error_here(std::string(kTooManyItems)));
        --items_left_;
        // The key is kept before the value is read: reading it may decode other texts into the
        // buffer.
        open_members_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key_text),
                                   std::forward_as_tuple());
        if (auto s = read_colon(); !s) return s;
        if (starts_container(peek_after_ws())) {
          // An index, since inner objects may make the stack grow and move; they take their own
          // members off again, so this stays the slot.
          const std::size_t slot = open_members_.size() - 1;
          Value member;
          if (auto s = read_value_at(&member); !s) return s;
          open_members_[slot].second = std::move(member);
        } else if (auto s = read_value_at(&open_members_.back().second); !s) {
          return s;
        }
      }
      if (auto s = close_object(); !s) return s;
      if (out != nullptr) {
        put(out, Object::from_members(members.first(), members.last()));
      }
      return {};
    }
    default:
      break;
  }
  if (next != '-' && !is_digit(static_cast<char>(next))) {
    return std::unexpected(error_at_peek("expected value"));
  }
  auto number = parse_number_literal();
  if (!number) return std::unexpected(std::move(number).error());
  if (out != nullptr) {
    switch (number->kind) {
      case Number::Kind::unsigned_integer:
        put(out, number->u);
        break;
      case Number::Kind::negative_integer:
        put(out, number->i);
        break;
      case Number::Kind::floating:
        put(out, number->f);
        break;
    }
  }
  return {};
}

Status JsonTextReader::read_value(Value& out) {
  // Read aside because read_value_at needs a null value to fill, and so that `out` keeps its old
  // value when the read fails.
  Value read;
  if (auto s = read_value_at(&read); !s) return s;
  out = std::move(read);
  return {};
}

Status JsonTextReader::skip_value() {
  return read_value_at(nullptr);
}

std::string json_number_type_error(const Number& number, std::string_view expecting) {
  switch (number.kind) {
    case Number::Kind::unsigned_integer:
      return invalid_type_message(describe_unsigned(number.u), expecting);
    case Number::Kind::negative_integer:
      return invalid_type_message(describe_integer(number.i), expecting);
    case Number::Kind::floating:
      break;
  }
  return invalid_type_message(describe_float(number.f), expecting);
}

Result<Value> json_read_value(std::string_view text) {
  JsonTextReader reader(text);
  Value value;
  if (auto s = reader.read_value(value); !s) return std::unexpected(std::move(s).error());
  // The text must hold exactly one value: in `1 2` the 2 is trailing characters.
  if (auto s = reader.expect_end(); !s) return std::unexpected(std::move(s).error());
  return value;
}

}  // namespace fin_json
