// Parsing a model text of a few thousand statements, the way the compiler
// does it: strip comments, join, split, and try the four statement forms.
#include <benchmark/benchmark.h>

#include <string>

#include "language/concepts.h"
#include "language/vemra/comments.h"

namespace {

using namespace vemra;

// About 5 statements per group: two sources, a categorical source, rules with
// comparisons and variables, a target, and a comment line.
std::string make_model(int groups) {
  std::string model;
  for (int g = 0; g < groups; ++g) {
    std::string i = std::to_string(g);
    // The comment line is stripped before splitting, so it adds no statement to the count.
    model += "# group " + i + "\n";
    model += "rain" + i + " <- source(\"/w/rain/" + i + "\", Probability).\n";
    // The trailing "# sensor" checks that a comment after a statement on the same line is stripped
    // too.
    model += "temp(room" + i + ") <- source(\"/w/temp/" + i + "\", Number).  # sensor\n";
    model += "{sunny" + i + ", cloudy" + i + ", rainy" + i + "} <- source(\"/w/sky/" + i +
             "\", Categorical).\n";
    // The group number is spliced into the literals: group 5 gives P(0.35) and > 25.5, group 12
    // gives P(0.312) and > 212.5.
    model += "wet" + i + " <- P(0.3" + i + ") if rain" + i + " and not sunny" + i +
             " and temp(room" + i + ") > 2" + i + ".5.\n";
    model += "hot(R) <- P(0.7) if room(R) and temp(R) > 3" + i + " and not cold(R).\n";
    model += "wet" + i + " -> target(\"/wet/" + i + "\").\n";
  }
  return model;
}

struct Parsed {
  std::size_t categorical = 0, sources = 0, targets = 0, rules = 0;
};

// Each statement counts under the first form that accepts it, tried in this order; a statement no
// form accepts is counted nowhere.
Parsed parse_model(const std::string& model) {
  Parsed parsed;
  for (const std::string& statement : split_statements(join_stripped_lines(model))) {
    if (parse_categorical_source(statement)) {
      ++parsed.categorical;
    } else if (parse_source(statement)) {
      ++parsed.sources;
    } else if (parse_target(statement)) {
      ++parsed.targets;
    } else if (parse_rule(statement)) {
      ++parsed.rules;
    }
  }
  return parsed;
}

void BM_ParseModel(benchmark::State& state) {
  const std::string model = make_model(static_cast<int>(state.range(0)));
  Parsed parsed;
  for (auto _ : state) {
    parsed = parse_model(model);
    benchmark::DoNotOptimize(parsed);
  }
  std::size_t statements = parsed.categorical + parsed.sources + parsed.targets + parsed.rules;
  // Each group yields six statements (two sources, one categorical source, two rules, one target),
  // so 100 groups must give 600; fewer means some statement was rejected.
  if (statements != static_cast<std::size_t>(6 * state.range(0))) {
    state.SkipWithError("the model did not parse completely");
  }
  state.counters["statements"] = static_cast<double>(statements);
  // An iteration-invariant rate multiplies the count by the iterations and divides by the total
  // time, giving statements parsed per second.
  state.counters["statements/s"] =
      benchmark::Counter(static_cast<double>(statements), benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * model.size()));
}
BENCHMARK(BM_ParseModel)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ParseRule(benchmark::State& state) {
  // This one statement covers a variable head, a decimal threshold, negation and a negative
  // number.
  const std::string statement =
      "hot(R) <- P(0.8) if room(R) and temp(R) > 30.5 and not cold(R) and x < -2.";
  for (auto _ : state) benchmark::DoNotOptimize(parse_rule(statement));
}
BENCHMARK(BM_ParseRule);

}  // namespace

BENCHMARK_MAIN();
