#include "language/unicode.h"

#include <gtest/gtest.h>

#include <string>

#include "circuit/errors.h"

namespace vemra {
namespace {

TEST(Utf8, FindsTheFirstMalformedSequence) {
  struct Case {
    std::string text;
    std::optional<std::size_t> invalid_at;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"plain ascii", std::nullopt},
      {"caf\xC3\xA9 \xE3\x80\x80 \xF0\x9F\x98\x80", std::nullopt},  // é, U+3000, U+1F600
      {"ab\xFF", 2},                     // never a lead byte
      {"a\x80", 1},                      // stray continuation byte
      {"a\xC3", 1},                      // truncated at the end
      {"\xE2\x82x", 0},                  // truncated before an ASCII byte
      {"\xC0\xAF", 0},                   // overlong "/"
      {"\xE0\x80\xAF", 0},               // overlong three-byte form
      {"\xF0\x80\x80\xAF", 0},           // overlong four-byte form
      {"x\xED\xA0\x80", 1},              // UTF-16 surrogate U+D800
      {"\xF4\x90\x80\x80", 0},           // beyond U+10FFFF
      {"\xF5\x80\x80\x80", 0},
      {"ok\xF4\x8F\xBF\xBF", std::nullopt},  // U+10FFFF itself
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_invalid_utf8(c.text), c.invalid_at) << c.text;
  }
}

TEST(Utf8, MalformedTextIsAClearErrorNotACrash) {
  EXPECT_NO_THROW(require_valid_utf8("temp(k\xC3\xBC" "che)"));
  try {
    require_valid_utf8("rain \xFF.");
    FAIL() << "no error";
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "text is not valid UTF-8: malformed byte 0xFF at offset 5");
  }
  // Decoding and trimming refuse a truncated sequence instead of reading on.
  std::size_t pos = 0;
  EXPECT_THROW(next_scalar("\xE3\x80", pos), InternalError);
  EXPECT_THROW(trim_white_space("a \xE3\x80"), InternalError);
  EXPECT_THROW(trim_white_space("\x80"), InternalError);
}

TEST(Utf8, DecodesAndEncodesScalarValues) {
  const std::string text = "a\xC3\xA9\xE3\x80\x80\xF0\x9F\x98\x80";
  const char32_t expected[] = {U'a', U'\u00E9', U'\u3000', U'\U0001F600'};
  std::size_t pos = 0;
  std::string reencoded;
  for (char32_t want : expected) {
    char32_t got = next_scalar(text, pos);
    EXPECT_EQ(got, want);
    reencoded += encode_utf8(got);
  }
  EXPECT_EQ(pos, text.size());
  EXPECT_EQ(reencoded, text);
  EXPECT_EQ(previous_scalar_start(text, text.size()), 6u);
  EXPECT_EQ(previous_scalar_start(text, 6), 3u);
}

TEST(UnicodeProperties, FollowTheUnicodeDefinitions) {
  struct Case {
    char32_t c;
    bool white_space, uppercase, letter_or_number;
  };
  const Case cases[] = {
      {U' ', true, false, false},
      {U'\t', true, false, false},
      {U'\u00A0', true, false, false},   // no-break space
      {U'\u3000', true, false, false},   // ideographic space
      {U'\u2028', true, false, false},
      {U'\u180E', false, false, false},  // Mongolian vowel separator: not White_Space
      {U'\u200B', false, false, false},  // zero width space: not White_Space
      {U'A', false, true, true},
      {U'z', false, false, true},
      {U'\u00C4', false, true, true},    // Ä
      {U'\u2160', false, true, true},    // Roman numeral one: Uppercase, Nl, not Lu
      {U'\u24B6', false, true, true},    // circled A: Uppercase and Alphabetic, So
      {U'\u01C5', false, false, true},   // titlecase Dž is not Uppercase
      {U'\u0301', false, false, false},  // combining acute accent
      {U'\u0663', false, false, true},   // Arabic-Indic digit three (Nd)
      {U'\u00B2', false, false, true},   // superscript two (No)
      {U'_', false, false, false},
      {U'-', false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_white_space(c.c), c.white_space) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(is_uppercase(c.c), c.uppercase) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(is_letter_or_number(c.c), c.letter_or_number) << std::hex << static_cast<unsigned>(c.c);
  }
}

TEST(UnicodeProperties, TrimAndLeadingUppercase) {
  EXPECT_EQ(trim_white_space("\xC2\xA0\xE3\x80\x80 x y\t\xE3\x80\x80"), "x y");
  EXPECT_EQ(trim_white_space("\xE3\x80\x80"), "");
  EXPECT_EQ(trim_white_space(""), "");
  // U+180E is not White_Space and stays.
  EXPECT_EQ(trim_white_space("\xE1\xA0\x8Ex"), "\xE1\xA0\x8Ex");
  EXPECT_TRUE(starts_with_uppercase("\xE2\x85\xA0x"));  // Ⅰx
  EXPECT_FALSE(starts_with_uppercase(""));
  EXPECT_FALSE(starts_with_uppercase("_X"));
}

}  // namespace
}  // namespace vemra
