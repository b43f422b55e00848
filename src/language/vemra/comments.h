#pragma once
// Comment stripping of a model text. Kept inline so that it needs nothing
// beyond the language library.
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "language/unicode.h"

namespace vemra {

// The lines of a model text, each cut at its first "#" (there is no quoting)
// and trimmed of white space, empty ones skipped; produced lazily, in order,
// as views into the text. A carriage return before a line feed goes with it.
// Throws InternalError on a line that is not valid UTF-8.
class StrippedLines {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    explicit iterator(std::string_view text) : rest_(text) { advance(); }

    std::string_view operator*() const { return *current_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    bool operator==(std::default_sentinel_t) const { return !current_.has_value(); }

   private:
    void advance() {
      current_.reset();
      while (rest_) {
        std::string_view text = *rest_;
        std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        if (feed == std::string_view::npos) {
          rest_.reset();
        } else {
          rest_ = text.substr(feed + 1);
          if (line.ends_with('\r')) line.remove_suffix(1);
        }
        require_valid_utf8(line);
        std::string_view kept = trim_white_space(line.substr(0, line.find('#')));
        if (!kept.empty()) {
          current_ = kept;
          return;
        }
      }
    }

    std::optional<std::string_view> rest_;  // absent once the last line was read
    std::optional<std::string_view> current_;
  };

  explicit StrippedLines(std::string_view text) : text_(text) {}
  iterator begin() const { return iterator(text_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  std::string_view text_;
};

inline StrippedLines strip_comments(std::string_view model) { return StrippedLines(model); }

// The stripped lines joined with one blank between neighbours: the text that
// split_statements cuts into statements.
inline std::string join_stripped_lines(std::string_view model) {
  std::string joined;
  for (std::string_view line : strip_comments(model)) {
    if (!joined.empty()) joined += ' ';
    joined.append(line);
  }
  return joined;
}

}  // namespace vemra
