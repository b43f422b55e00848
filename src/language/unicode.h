#pragma once
// UTF-8 decoding and the few Unicode properties the model language uses.
// Text is processed by Unicode scalar value; malformed UTF-8 is refused with
// an InternalError that names the offending byte.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vemra {

// Byte offset of the first malformed sequence (truncated, overlong,
// surrogate, beyond U+10FFFF, stray continuation byte); none when valid.
std::optional<std::size_t> find_invalid_utf8(std::string_view text);
// Throws InternalError with a message naming the offset and byte.
void require_valid_utf8(std::string_view text);

// Decodes the scalar value starting at `pos` and moves `pos` past it; throws
// InternalError when the sequence there is malformed.
char32_t next_scalar(std::string_view text, std::size_t& pos);
// Start of the scalar value that ends at `end` (end > 0): the nearest byte
// before `end` that is not a continuation byte.
std::size_t previous_scalar_start(std::string_view text, std::size_t end);
std::string encode_utf8(char32_t scalar);

// Unicode White_Space property.
bool is_white_space(char32_t c);
// Unicode Uppercase property (Lu plus Other_Uppercase, e.g. U+2160, U+24B6).
bool is_uppercase(char32_t c);
// Alphabetic property, or general category Nd, Nl or No.
bool is_letter_or_number(char32_t c);

// Trims White_Space characters from both ends.
std::string_view trim_white_space(std::string_view text);
// Whether the first scalar value is uppercase; false for an empty text.
bool starts_with_uppercase(std::string_view text);

}  // namespace vemra
