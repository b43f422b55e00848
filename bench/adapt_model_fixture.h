#pragma once
// A model of the shape adapt meets in practice: 17 sources (Probability,
// Boolean, Number and Density compared with thresholds, two categorical),
// rules with variables in the head, and 12 targets, each derived by two
// conjunctions over the sources. Every program holds every choice, so each
// target has some tens of thousands of stable models, and the compiled
// circuit a few hundred thousand products of about twenty leaves.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "language/vemra/compile_model.h"

namespace vemra::bench {

// `literals` per conjunction: each one more roughly halves the stable models.
inline std::string adapt_model_text(std::size_t literals = 7) {
  std::string text;
  for (int i = 0; i < 6; ++i) text += fmt::format("p{0} <- source(\"/p/{0}\", Probability).\n", i);
  for (int i = 0; i < 4; ++i) text += fmt::format("b{0} <- source(\"/b/{0}\", Boolean).\n", i);
  for (int i = 0; i < 3; ++i) text += fmt::format("n{0} <- source(\"/n/{0}\", Number).\n", i);
  for (int i = 0; i < 2; ++i) text += fmt::format("d{0} <- source(\"/d/{0}\", Density).\n", i);
  text += "{sky_clear, sky_cloudy, sky_rain} <- source(\"/c/sky\", Categorical).\n";
  text += "{mode_day, mode_night} <- source(\"/c/mode\", Categorical).\n";
  text += "zone(a). zone(b).\n";
  text += "alert(X) <- P(0.3) if zone(X) and p0.\n";
  text += "calm(X) if zone(X) and not alert(X).\n";
  text += "storm <- P(0.4) if sky_rain and b3.\n";

  // The choices a condition can test, each with the literals that test it;
  // a conjunction tests each choice at most once, so it is never void.
  const std::vector<std::vector<std::string>> choices = {
      {"p1", "not p1"}, {"p2", "not p2"}, {"p3", "not p3"},       {"p4", "not p4"},
      {"p5", "not p5"}, {"b0", "not b0"}, {"b1", "not b1"},       {"b2", "not b2"},
      {"b3", "not b3"}, {"n0 > 10"},      {"n1 < 3"},             {"n2 > 10", "n2 < 3"},
      {"d0 > 10"},      {"d1 < 3"},       {"sky_clear", "sky_rain"}, {"mode_day", "mode_night"},
      {"alert(a)", "calm(a)"}, {"alert(b)", "calm(b)"}, {"storm", "not storm"}};
  uint64_t state = 12345;
  const auto next = [&state](std::size_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>((state >> 33) % bound);
  };
  const auto conjunction = [&](std::size_t size) {
    std::vector<bool> used(choices.size(), false);
    std::string body;
    for (std::size_t n = 0; n < size; ++n) {
      std::size_t c = next(choices.size());
      while (used[c]) c = (c + 1) % choices.size();
      used[c] = true;
      body += (n ? " and " : "") + choices[c][next(choices[c].size())];
    }
    return body;
  };
  for (int t = 0; t < 12; ++t) {
    text += fmt::format("t{} if {}.\n", t, conjunction(literals));
    text += fmt::format("t{} if {}.\n", t, conjunction(literals));
    text += fmt::format("t{0} -> target(\"/t/{0}\").\n", t);
  }
  return text;
}

template <class S>
CompiledModel<S> compile_adapt_model(uint64_t value_size, std::size_t literals = 7) {
  Expected<CompiledModel<S>> model = compile_model<S>(adapt_model_text(literals), value_size, 1e-3, false, std::nullopt);
  if (!model) throw std::runtime_error(model.error());
  return std::move(model).value();
}

}  // namespace vemra::bench
