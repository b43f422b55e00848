#pragma once
// A small wrapper of PCRE2 (UTF + UCP). A pattern is compiled once and then
// only read; every match call makes its own match data, so one Regex can be
// used from several threads at once.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemra {

class RegexMatch {
 public:
  // Text of group `index` (0 is the whole match); none when the group took
  // no part in the match.
  std::optional<std::string_view> group(std::size_t index) const;
  std::string_view text() const { return *group(0); }
  std::size_t begin() const { return spans_[0]; }
  std::size_t end() const { return spans_[1]; }

 private:
  friend class Regex;
  std::string_view subject_;
  std::vector<std::size_t> spans_;  // begin, end per group
};

class Regex {
 public:
  // Throws InternalError when the pattern does not compile.
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Number of a named group; throws InternalError for an unknown name.
  std::size_t group_number(std::string_view name) const;

  // Leftmost match starting at or after `start`. Throws InternalError on
  // malformed UTF-8 and when the engine gives up (match or memory limit).
  std::optional<RegexMatch> search(std::string_view subject, std::size_t start = 0) const;
  // Non-overlapping matches from left to right.
  std::vector<RegexMatch> find_all(std::string_view subject) const;
  // Every non-overlapping match replaced by `replacement`, taken literally.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;
  // Whether the pattern matches at exactly `offset` (anchored there).
  bool matches_at(std::string_view subject, std::size_t offset) const;

 private:
  struct MatchDataDeleter {
    void operator()(void* data) const;
  };
  using MatchData = std::unique_ptr<void, MatchDataDeleter>;  // pcre2_match_data_8

  MatchData new_match_data() const;
  std::optional<RegexMatch> run(std::string_view subject, std::size_t start, unsigned options,
                                const MatchData& data) const;
  void* code_ = nullptr;  // pcre2_code_8
  std::string pattern_;
};

}  // namespace vemra
