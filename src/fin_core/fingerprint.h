#pragma once

#include <span>
#include <string>

namespace fin_core {

// A short, stable name for a file's bytes, whatever the file is called: the first 16 bytes of
// the SHA-256 digest as 32 lower-case hexadecimal digits.
[[nodiscard]] std::string content_fingerprint(std::span<const unsigned char> data);

// The fingerprint of `head` followed by `tail`, appended to `out`: what content_fingerprint
// gives of the two joined, without them joined first.
void append_content_fingerprint(std::span<const unsigned char> head,
                                std::span<const unsigned char> tail, std::string& out);

}  // namespace fin_core
