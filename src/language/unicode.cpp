/*
 * Decodes and checks UTF-8 by hand, rejecting overlong forms, surrogates and values above
 * U+10FFFF, and classifies scalar values for the text helpers. White space is a fixed list. The
 * uppercase and letter-or-number tests answer ASCII directly and send other values to one compiled
 * property pattern each, matched anchored against the value's encoding. Trimming walks scalars
 * from both ends, stepping back over continuation bytes.
 */
#include "language/unicode.h"

#include <fmt/core.h>

#include "circuit/errors.h"
#include "language/regex.h"

namespace vemra {
namespace {

// Length of the well-formed sequence at `pos`, or 0 when it is malformed.
std::size_t sequence_length(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The shown callers keep pos below the text size, and only the lead byte is read before the
  // length check.
  unsigned char lead = byte(pos);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  // 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and above would exceed
  // U+10FFFF, so they fall to the else.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 80 80 fails here: its second byte 0x80 is below 0xA0, the least a three-byte form allows.
    if (lead == 0xE0) low = 0xA0;       // overlong
    if (lead == 0xED) high = 0x9F;      // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;       // overlong
    if (lead == 0xF4) high = 0x8F;      // beyond U+10FFFF
  } else {
    return 0;
  }
  if (pos + length > text.size()) return 0;
  if (byte(pos + 1) < low || byte(pos + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

[[noreturn]] void malformed(std::string_view text, std::size_t at) {
  throw InternalError(fmt::format("text is not valid UTF-8: malformed byte 0x{:02X} at offset {}",
                                  static_cast<unsigned char>(text[at]), at));
}

// Whether a single scalar value matches a one-character property class.
bool scalar_matches(const Regex& property, char32_t c) {
  return property.matches_at(encode_utf8(c), 0);
}

}  // namespace

std::optional<std::size_t> find_invalid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t length = sequence_length(text, pos);
    if (length == 0) return pos;
    pos += length;
  }
  return std::nullopt;
}

void require_valid_utf8(std::string_view text) {
  if (std::optional<std::size_t> at = find_invalid_utf8(text)) malformed(text, *at);
}

char32_t next_scalar(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) throw InternalError("decoding past the end of a text");
  std::size_t length = sequence_length(text, pos);
  if (length == 0) malformed(text, pos);
  auto byte = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(text[i]));
  };
  // The lead keeps 7 - length payload bits: C3 A9 gives 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 =
  // U+00E9.
  char32_t value = length == 1 ? byte(pos) : byte(pos) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte(pos + i) & 0x3F);
  pos += length;
  return value;
}

std::size_t previous_scalar_start(std::string_view text, std::size_t end) {
  std::size_t pos = end - 1;
  while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

std::string encode_utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

bool is_white_space(char32_t c) {
  // The White_Space property is a short, fixed list.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  // Compiled on the first non-ASCII call and then shared, since a function-local static is
  // initialised once.
  static const Regex uppercase(R"(\p{Uppercase})");
  return scalar_matches(uppercase, c);
}

bool is_letter_or_number(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  // Beyond the Nd of the language's \w, this also accepts Nl and No numbers.
  static const Regex letter_or_number(R"([\p{Alphabetic}\p{Nd}\p{Nl}\p{No}])");
  return scalar_matches(letter_or_number, c);
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    // Only the copy next advances, so begin stays on the first scalar that is not white space.
    if (!is_white_space(next_scalar(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Each scalar before end is decoded from its start, so a multi-byte blank such as U+3000 is
    // trimmed whole.
    std::size_t start = previous_scalar_start(text, end);
    std::size_t at = start;
    if (!is_white_space(next_scalar(text, at))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool starts_with_uppercase(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  return is_uppercase(next_scalar(text, pos));
}

}  // namespace vemra
