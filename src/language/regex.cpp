// Wraps PCRE2's 8-bit API. The constructor compiles with UTF and UCP, tries JIT compilation, and
// keeps the code for the object's life. Every search goes through run, which uses the match data
// it is given and retries without the JIT when its stack runs out. It also turns failures into
// InternalError and copies group offsets into a RegexMatch that views the caller's text. find_all
// walks the matches on one match data, and replace_all splices a replacement between them, so a
// RegexMatch is valid only while its subject lives.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "language/regex.h"

#include <pcre2.h>

#include <fmt/core.h>

#include "circuit/errors.h"
#include "language/unicode.h"

namespace vemra {
namespace {

pcre2_code* as_code(void* code) { return static_cast<pcre2_code*>(code); }

std::string error_message(int code) {
  PCRE2_UCHAR buffer[256];
  // The message is written into the fixed buffer; a negative result, for an unknown code or a
  // buffer that is too small, falls back to the bare number.
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return fmt::format("PCRE2 error {}", code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

pcre2_match_data* as_data(void* data) { return static_cast<pcre2_match_data*>(data); }

bool is_utf_error(int rc) {
  // PCRE2's UTF-8 error codes form one contiguous negative range from ERR1 down to ERR21.
  return rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21;
}

}  // namespace

void Regex::MatchDataDeleter::operator()(void* data) const {
  pcre2_match_data_free(as_data(data));
}

std::optional<std::string_view> RegexMatch::group(std::size_t index) const {
  std::size_t at = 2 * index;
  // Group 0 uses spans 0 and 1; an index past the pattern's groups, or an unset group, gives none.
  if (at + 1 >= spans_.size() || spans_[at] == PCRE2_UNSET) return std::nullopt;
  return subject_.substr(spans_[at], spans_[at + 1] - spans_[at]);
}

Regex::Regex(std::string_view pattern) : pattern_(pattern) {
  // Line feed alone ends a line, so "." refuses only "\n".
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (context == nullptr) throw InternalError("out of memory compiling a pattern");
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP, &error, &offset, context);
  // The context is needed only while compiling and is freed on both outcomes, before any throw.
  pcre2_compile_context_free(context);
  if (code == nullptr) {
    throw InternalError(fmt::format("pattern '{}' does not compile at offset {}: {}", pattern,
                                    offset, error_message(error)));
  }
  // The JIT is an optimisation only: when it is unavailable the interpreter runs.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  code_ = code;
}

// Frees the compiled code; because copying is deleted, it is freed exactly once.
Regex::~Regex() { pcre2_code_free(as_code(code_)); }

std::size_t Regex::group_number(std::string_view name) const {
  std::string terminated(name);
  int n = pcre2_substring_number_from_name(as_code(code_),
                                           reinterpret_cast<PCRE2_SPTR>(terminated.c_str()));
  if (n < 0) throw InternalError(fmt::format("pattern '{}' has no group '{}'", pattern_, name));
  return static_cast<std::size_t>(n);
}

Regex::MatchData Regex::new_match_data() const {
  // Sized from the pattern, so the offset vector has room for every group.
  MatchData data(pcre2_match_data_create_from_pattern(as_code(code_), nullptr));
  if (!data) throw InternalError("out of memory matching a pattern");
  return data;
}

std::optional<RegexMatch> Regex::run(std::string_view subject, std::size_t start,
                                     unsigned options, const MatchData& data) const {
  auto match = [&](unsigned extra) {
    return pcre2_match(as_code(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                       subject.size(), start, options | extra, as_data(data.get()), nullptr);
  };
  int rc = match(0);
  // The JIT's fixed stack can run out on long texts where the interpreter,
  // which keeps its backtracking frames on the heap, still succeeds.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) rc = match(PCRE2_NO_JIT);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (is_utf_error(rc)) {
    std::size_t at = pcre2_get_startchar(as_data(data.get()));
    throw InternalError(fmt::format("text is not valid UTF-8 at byte offset {}: {}", at,
                                    error_message(rc)));
  }
  if (rc < 0) {
    throw InternalError(fmt::format("matching a text of {} bytes failed: {}", subject.size(),
                                    error_message(rc)));
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(as_data(data.get()));
  std::size_t pairs = pcre2_get_ovector_count(as_data(data.get()));
  RegexMatch result;
  result.subject_ = subject;
  // Every slot starts unset, so group() reports none for any group past rc.
  result.spans_.assign(2 * pairs, PCRE2_UNSET);
  // Pairs beyond the count the engine reports took no part in the match.
  for (std::size_t i = 0; i < static_cast<std::size_t>(rc) && i < pairs; ++i) {
    result.spans_[2 * i] = ovector[2 * i];
    result.spans_[2 * i + 1] = ovector[2 * i + 1];
  }
  return result;
}

std::optional<RegexMatch> Regex::search(std::string_view subject, std::size_t start) const {
  return run(subject, start, 0, new_match_data());
}

bool Regex::matches_at(std::string_view subject, std::size_t offset) const {
  // Anchoring fixes only the start; the match need not reach the end of the subject.
  return run(subject, offset, PCRE2_ANCHORED, new_match_data()).has_value();
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> matches;
  MatchData data = new_match_data();  // one per call: reused along the walk
  std::size_t start = 0;
  unsigned options = 0;  // the first call checks the whole text's UTF-8
  // The test uses <= so that an empty match at the very end is still tried.
  while (start <= subject.size()) {
    std::optional<RegexMatch> found = run(subject, start, options, data);
    if (!found) break;
    options = PCRE2_NO_UTF_CHECK;
    start = found->end();
    if (found->begin() == found->end()) {
      // An empty match: step over one scalar value so the walk moves on.
      if (start == subject.size()) {
        // An empty match at the end is kept and ends the walk, since there is nothing left to step
        // over.
        matches.push_back(std::move(*found));
        break;
      }
      // Stepping a whole scalar keeps start on a character boundary; "x*" on "ab" yields empty
      // matches at 0, 1 and 2.
      next_scalar(subject, start);
    }
    matches.push_back(std::move(*found));
  }
  return matches;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  std::string result;
  result.reserve(subject.size());
  std::size_t copied = 0;
  for (const RegexMatch& match : find_all(subject)) {
    // Matches arrive in increasing, non-overlapping order, so copied never passes match.begin().
    result.append(subject.substr(copied, match.begin() - copied));
    result.append(replacement);
    copied = match.end();
  }
  result.append(subject.substr(copied));
  return result;
}

}  // namespace vemra
