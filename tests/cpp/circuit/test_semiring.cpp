/*
 * Checks the semiring policies that `visit_semiring` picks by `SemiringKind`: LogProb, MaxProduct,
 * Fuzzy, Boolean, ProbGradient and CriticalExplanation. The `evaluate` helper folds sums of
 * products through each policy's static `zero`, `one`, `multiply`, `add` and `finish_sum`, in that
 * order, and the table tests compare its output with worked expected values. Further tables cover
 * the one and scalar-zero values, input-length rules, the
 * `from_probabilities`/`to_probabilities`/`complement` conversions, value-size checks and dispatch
 * by kind number. Most tests compare with `values_near` and print the case label on failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "circuit/semiring.h"
#include "circuit/value_testing.h"

namespace vemra {
namespace {

using testing::values_near;

// Used as an input to check, case by case, whether a policy skips a NaN or carries it into the
// result.
const double kNan = std::numeric_limits<double>::quiet_NaN();
// Short form for log-domain expectations: a product adds logs, so L(.5) with L(.2) gives L(.1).
double L(double p) { return std::log(p); }

// A CriticalExplanation leaf value of one cell.
Vector crit(double p, uint64_t tag) { return critical_from_probabilities(Vector{p, 0.0, 0.0, 0.0}, tag); }
// One raw CriticalExplanation cell.
Vector cell(double P, double v, double tag, double w) { return Vector{P, v, tag, w}; }

using Product = std::vector<Vector>;

// A sum of products evaluated the way a circuit does: zero, then per product
// one, multiply by each input and add; finish_sum at the end.
Vector evaluate(SemiringKind kind, size_t W, const std::vector<Product>& products) {
  // The lambda gets a value of the chosen policy type, and its return value becomes the result;
  // every policy call below is static on S.
  return visit_semiring(kind, [&](auto policy) {
    using S = decltype(policy);
    // A fresh state each call, set up by zero() for width W before any add.
    typename S::SumState state;
    S::zero(state, W);
    // Holds one product at a time; it is reset to one() before each product, so an empty product
    // yields the semiring's one (0.0 for LogProb).
    std::vector<double> acc(W);
    for (const Product& product : products) {
      S::one(acc.data(), W);
      for (const Vector& x : product) {
        // A non-fatal check, so multiply still runs on an input of the wrong length and the case
        // fails here with the length shown.
        EXPECT_TRUE(S::input_length_ok(x.size(), W)) << "input of length " << x.size();
        // The input length is passed apart from W because inputs may be length 1 (broadcast) or
        // longer than W (ProbGradient reads only what it needs).
        S::multiply(acc.data(), W, x.data(), x.size());
      }
      S::add(state, acc.data(), W);
    }
    // Left uninitialized, so finish_sum must write all W cells; with no products it yields the
    // semiring's zero, e.g. {-inf, -inf} for LogProb.
    Vector out = Vector::uninitialized(W);
    S::finish_sum(state, out.mutable_data(), W);
    return out;
  });
}

// One sum-of-products case: each Product is a list of input values multiplied together, and the
// products are then added.
struct EvalCase {
  std::string label;
  SemiringKind kind;
  size_t W;
  std::vector<Product> products;
  Vector expected;
};

// Worked examples: LogProb log-sums L(.5) and L(.25) into L(.75); a broadcast L(.5) times {.1, .2,
// .4, .8} gives {.05, .1, .2, .4}. CriticalExplanation cells are P, v, tag, w blocks; multiplying
// crit(.5, 1) by crit(.2, 3) gives P = v = L(.1), and the smaller w, L(.2), brings tag 3. In a
// sum, crit(.2, 1) plus crit(.5, 2) log-sums P to L(.7) while the larger v, L(.5), supplies v, tag
// and w.
TEST(Semiring, SumsOfProducts) {
  using K = SemiringKind;
  const double inf = kInf;
  const std::vector<EvalCase> cases = {
      {"LogProb log-sum of two products", K::LogProb, 1, {{{L(.5)}}, {{L(.25)}}}, {L(.75)}},
      {"LogProb product adds logs", K::LogProb, 2, {{{L(.5), L(.2)}, {L(.4), L(.5)}}}, {L(.2), L(.1)}},
      {"LogProb broadcasts a length-1 input", K::LogProb, 4,
       {{{L(.5)}, {L(.1), L(.2), L(.4), L(.8)}}}, {L(.05), L(.1), L(.2), L(.4)}},
      {"LogProb all products -inf", K::LogProb, 1, {{{-inf}}, {{-inf}}}, {-inf}},
      {"LogProb NaN before a finite value leaves no trace", K::LogProb, 1, {{{kNan}}, {{L(.5)}}}, {L(.5)}},
      {"LogProb NaN after a finite value", K::LogProb, 1, {{{L(.5)}}, {{kNan}}, {{L(.2)}}}, {kNan}},
      {"LogProb per-cell NaN", K::LogProb, 2, {{{kNan, L(.5)}}, {{L(.5), kNan}}}, {L(.5), kNan}},
      {"LogProb no products", K::LogProb, 2, {}, {-inf, -inf}},
      {"LogProb empty product is one", K::LogProb, 1, {{}}, {0.0}},
      {"MaxProduct best product", K::MaxProduct, 1, {{{L(.2)}}, {{L(.5)}}, {{L(.3)}}}, {L(.5)}},
      {"MaxProduct product adds logs", K::MaxProduct, 1, {{{L(.5)}, {L(.4)}}}, {L(.2)}},
      {"MaxProduct NaN never wins", K::MaxProduct, 1, {{{kNan}}, {{L(.3)}}, {{kNan}}}, {L(.3)}},
      {"MaxProduct all NaN stays -inf", K::MaxProduct, 1, {{{kNan}}, {{kNan}}}, {-inf}},
      {"MaxProduct broadcasts a length-1 input", K::MaxProduct, 4,
       {{{L(.5)}, {L(.1), L(.2), L(.4), L(.8)}}}, {L(.05), L(.1), L(.2), L(.4)}},
      {"Fuzzy min in products, max over them", K::Fuzzy, 2,
       {{{.3, .9}, {.6, .2}}, {{.5, .1}}}, {.5, .2}},
      {"Fuzzy all-NaN inputs keep one", K::Fuzzy, 1, {{{kNan}, {kNan}}}, {1.0}},
      {"Fuzzy NaN input ignored", K::Fuzzy, 1, {{{kNan}, {.4}}}, {.4}},
      {"Fuzzy no products", K::Fuzzy, 1, {}, {0.0}},
      {"Boolean and/or", K::Boolean, 3, {{{1, 0, 1}, {1, 1, 0}}, {{0, 0, 1}}}, {1, 0, 1}},
      {"Boolean NaN product ignored by the sum", K::Boolean, 2, {{{kNan, kNan}}, {{0, 1}}}, {0, 1}},
      {"ProbGradient product rule", K::ProbGradient, 3, {{{.5, 1, 0}, {.4, 0, 1}}}, {.2, .4, .5}},
      {"ProbGradient three factors", K::ProbGradient, 3,
       {{{.5, 1, 0}, {.4, 0, 1}, {.5, 0, 0}}}, {.1, .2, .25}},
      {"ProbGradient sum adds derivatives", K::ProbGradient, 3, {{{.5, 1, 0}}, {{.4, 0, 1}}}, {.9, 1, 1}},
      {"ProbGradient W=1 reads element 0 only", K::ProbGradient, 1, {{{.5, 9, 9}, {.4, 7}}}, {.2}},
      {"ProbGradient ignores elements past W", K::ProbGradient, 2, {{{.5, 1, 99}, {.4, 0, 99}}}, {.2, .4}},
      {"Critical smaller w is the critical leaf", K::CriticalExplanation, 4,
       {{crit(.5, 1), crit(.2, 3)}}, {L(.1), L(.1), 3, L(.2)}},
      {"Critical equal w keeps the smaller tag", K::CriticalExplanation, 4,
       {{crit(.5, 4), crit(.5, 2)}}, {L(.25), L(.25), 2, L(.5)}},
      {"Critical full tie keeps the accumulator's", K::CriticalExplanation, 4,
       {{crit(.5, 2), crit(.5, 4)}}, {L(.25), L(.25), 2, L(.5)}},
      {"Critical v -inf clears tag and w", K::CriticalExplanation, 4,
       {{crit(0, 1), crit(.5, 2)}}, {-inf, -inf, inf, inf}},
      {"Critical NaN w hands the pair over", K::CriticalExplanation, 4,
       {{crit(.5, 1), cell(0, 0, 7, kNan)}}, {L(.5), L(.5), 7, kNan}},
      {"Critical larger v supplies v, tag, w; P log-sums", K::CriticalExplanation, 4,
       {{crit(.2, 1)}, {crit(.5, 2)}}, {L(.7), L(.5), 2, L(.5)}},
      {"Critical equal v picks the smaller w", K::CriticalExplanation, 4,
       {{cell(L(.3), L(.3), 5, L(.9))}, {cell(L(.3), L(.3), 1, L(.6))}}, {L(.6), L(.3), 1, L(.6)}},
      {"Critical equal v and w pick the smaller tag", K::CriticalExplanation, 4,
       {{cell(L(.3), L(.3), 5, L(.6))}, {cell(L(.3), L(.3), 1, L(.6))}}, {L(.6), L(.3), 1, L(.6)}},
      {"Critical equal v keeps the running sum's smaller w", K::CriticalExplanation, 4,
       {{cell(L(.3), L(.3), 5, L(.6))}, {cell(L(.3), L(.3), 1, L(.9))}}, {L(.6), L(.3), 5, L(.6)}},
      {"Critical two cells", K::CriticalExplanation, 8,
       {{critical_from_probabilities({.5, .25, 0, 0, 0, 0, 0, 0}, 3),
         critical_from_probabilities({.2, .5, 0, 0, 0, 0, 0, 0}, 1)}},
       {L(.1), L(.125), L(.1), L(.125), 1, 3, L(.2), L(.25)}},
      {"Critical every product v -inf keeps tag and w +inf", K::CriticalExplanation, 4,
       {{crit(0, 1)}, {crit(0, 2)}}, {-inf, -inf, inf, inf}},
      {"Critical no products is zero", K::CriticalExplanation, 8, {}, {-inf, -inf, -inf, -inf, inf, inf, inf, inf}},
  };
  // Each case is run on its own and reports its label on mismatch.
  for (const EvalCase& c : cases) EXPECT_TRUE(values_near(evaluate(c.kind, c.W, c.products), c.expected)) << c.label;
}

// Both orders are tried, and EXPECT_EQ rather than values_near demands that P comes out as exactly
// L(.4), with no rounding from a log-sum against -inf.
TEST(Semiring, CriticalAddTakesTheOtherPExactlyWhenOneSideIsMinusInf) {
  for (const auto& [first, second] : {std::pair{-kInf, L(.4)}, std::pair{L(.4), -kInf}}) {
    const Vector out = evaluate(SemiringKind::CriticalExplanation, 4,
                                {{cell(first, L(.2), 1, L(.2))}, {cell(second, L(.2), 2, L(.2))}});
    EXPECT_EQ(out[0], L(.4));
  }
}

// Per kind, the multiplicative identity one() at width W and the scalar zero; CriticalExplanation
// at W = 8 has two cells, so one is P = v = 0 and tag = w = +inf.
TEST(Semiring, OneAndScalarZero) {
  const double inf = kInf;
  struct Case {
    SemiringKind kind;
    size_t W;
    Vector one;
    double scalar_zero;
  };
  const std::vector<Case> cases = {
      {SemiringKind::LogProb, 2, {0, 0}, -inf},
      {SemiringKind::MaxProduct, 2, {0, 0}, -inf},
      {SemiringKind::Fuzzy, 2, {1, 1}, 0.0},
      {SemiringKind::Boolean, 2, {1, 1}, 0.0},
      {SemiringKind::ProbGradient, 3, {1, 0, 0}, 0.0},
      {SemiringKind::CriticalExplanation, 8, {0, 0, 0, 0, inf, inf, inf, inf}, -inf},
  };
  for (const Case& c : cases) {
    visit_semiring(c.kind, [&](auto policy) {
      using S = decltype(policy);
      EXPECT_EQ(S::kind, c.kind);
      // Pre-filled with 42 so that one() is shown to overwrite every slot, not only to leave zeros
      // in place.
      std::vector<double> acc(c.W, 42.0);
      S::one(acc.data(), c.W);
      EXPECT_TRUE(values_near(Vector(acc.data(), acc.size()), c.one)) << S::name;
      EXPECT_EQ(S::scalar_zero, c.scalar_zero) << S::name;
      // log_domain is expected to be true exactly for the kinds whose scalar zero is -inf.
      EXPECT_EQ(S::log_domain, c.scalar_zero == -inf) << S::name;
      // scalar_zero_vector<S>(n) is expected to hold n copies of S::scalar_zero.
      EXPECT_EQ(scalar_zero_vector<S>(3), Vector(3, c.scalar_zero)) << S::name;
    });
  }
}

// After zero(s, 2) and an add of {L(.5), L(.5)}, zero(s, 1) followed by finish_sum must give -inf,
// the empty sum, with nothing left from the first add.
TEST(Semiring, ZeroResetsAReusedSumState) {
  // The state is reused across evaluations: a second zero() forgets the first sum.
  LogProb::SumState s;
  LogProb::zero(s, 2);
  const double pv[] = {L(.5), L(.5)};
  LogProb::add(s, pv, 2);
  LogProb::zero(s, 1);
  double out[1];
  LogProb::finish_sum(s, out, 1);
  EXPECT_EQ(out[0], -kInf);
}

// The table shows the accepted lengths: LogProb takes W or 1, MaxProduct takes 1 but not W+1,
// Fuzzy and Boolean take only W, ProbGradient rejects 0 and a length below W, and
// CriticalExplanation takes 8 at W = 4.
TEST(Semiring, InputLengthRules) {
  using K = SemiringKind;
  struct Case {
    SemiringKind kind;
    size_t len, W;
    bool ok;
  };
  const std::vector<Case> cases = {
      {K::LogProb, 4, 4, true},      {K::LogProb, 1, 4, true},      {K::LogProb, 2, 4, false},
      {K::MaxProduct, 1, 4, true},   {K::MaxProduct, 5, 4, false},  {K::Fuzzy, 4, 4, true},
      {K::Fuzzy, 1, 4, false},       {K::Boolean, 1, 4, false},     {K::Boolean, 1, 1, true},
      {K::ProbGradient, 3, 1, true}, {K::ProbGradient, 0, 1, false}, {K::ProbGradient, 2, 3, false},
      {K::ProbGradient, 4, 3, true}, {K::CriticalExplanation, 8, 4, true},
      {K::CriticalExplanation, 1, 4, false},
  };
  for (const Case& c : cases)
    visit_semiring(c.kind, [&](auto policy) {
      using S = decltype(policy);
      EXPECT_EQ(S::input_length_ok(c.len, c.W), c.ok) << S::name << " len " << c.len << " W " << c.W;
    });
}

// One conversion case: op selects the policy function, and index is passed only to
// from_probabilities.
struct ConversionCase {
  std::string label;
  SemiringKind kind;
  enum { From, To, Complement } op;
  Vector input;
  uint64_t index;
  Vector expected;
};

// Complement breaks out of the switch to the final return, so every op path returns one Vector
// type from the lambda.
Vector convert(const ConversionCase& c) {
  return visit_semiring(c.kind, [&](auto policy) {
    using S = decltype(policy);
    switch (c.op) {
      case ConversionCase::From: return S::from_probabilities(c.input, c.index);
      case ConversionCase::To: return S::to_probabilities(c.input);
      case ConversionCase::Complement: break;
    }
    return S::complement(c.input);
  });
}

TEST(Semiring, Conversions) {
  using K = SemiringKind;
  const auto From = ConversionCase::From, To = ConversionCase::To, Comp = ConversionCase::Complement;
  const double inf = kInf;
  // Expected complement of 0.2 for the log-domain kinds, compared with values_near.
  const double lc2 = std::log(-std::expm1(std::log(0.2)));  // ln(1 - 0.2) through the log value
  // Worked examples: ProbGradient from {0.3, 0.9, 0.9} with index 1 keeps 0.3 and sets slot 1 +
  // index to 1, so {0.3, 0, 1}; index 5 has no slot, so both slots are 0. CriticalExplanation from
  // 8 inputs makes two cells laid out as P, P, v, v, tag, tag, w, w from the first two
  // probabilities; with 6 inputs only one cell fits and the last two stay 0. Boolean maps only
  // positive inputs to 1, so NaN, 0 and -1 give 0.
  const std::vector<ConversionCase> cases = {
      {"log clamps and keeps NaN", K::LogProb, From, {-0.5, 1.5, kNan, 0.5}, 0, {-inf, 0.0, kNan, L(.5)}},
      {"MaxProduct like LogProb", K::MaxProduct, From, {0.0, 0.25}, 7, {-inf, L(.25)}},
      {"Fuzzy copies", K::Fuzzy, From, {1.5, kNan, -1}, 0, {1.5, kNan, -1}},
      {"Boolean from", K::Boolean, From, {kNan, 0.0, 1e-300, -1, 0.3}, 0, {0, 0, 1, 0, 1}},
      {"ProbGradient no slot fits", K::ProbGradient, From, {0.7}, 0, {0.7}},
      {"ProbGradient slot of leaf 0", K::ProbGradient, From, {0.3, 0.9, 0.9}, 0, {0.3, 1, 0}},
      {"ProbGradient slot of leaf 1", K::ProbGradient, From, {0.3, 0.9, 0.9}, 1, {0.3, 0, 1}},
      {"ProbGradient slot past the end", K::ProbGradient, From, {0.3, 0.9, 0.9}, 5, {0.3, 0, 0}},
      {"ProbGradient does not clamp", K::ProbGradient, From, {1.5, 0}, 0, {1.5, 1}},
      {"Critical encodes the first quarter", K::CriticalExplanation, From, {.5, .25, 9, 9, 9, 9, 9, 9}, 3,
       {L(.5), L(.25), L(.5), L(.25), 3, 3, L(.5), L(.25)}},
      {"Critical leaves the remainder 0", K::CriticalExplanation, From, {.5, 9, 9, 9, 9, 9}, 2,
       {L(.5), L(.5), 2, L(.5), 0, 0}},
      {"Critical NaN and clamp", K::CriticalExplanation, From, {kNan, 2.0, 0, 0, 0, 0, 0, 0}, 1,
       {kNan, 0, kNan, 0, 1, 1, kNan, 0}},
      {"LogProb to", K::LogProb, To, {L(.5), -inf, kNan, 0}, 0, {.5, 0, kNan, 1}},
      {"MaxProduct to", K::MaxProduct, To, {L(.25)}, 0, {.25}},
      {"Fuzzy to unchanged", K::Fuzzy, To, {1.5, kNan}, 0, {1.5, kNan}},
      {"Boolean to unchanged", K::Boolean, To, {1, 0}, 0, {1, 0}},
      {"ProbGradient to unchanged", K::ProbGradient, To, {.3, 1, 0}, 0, {.3, 1, 0}},
      {"Critical to keeps tag", K::CriticalExplanation, To, {L(.5), L(.25), L(.5), L(.25), 3, inf, L(.2), inf},
       0, {.5, .25, .5, .25, 3, inf, .2, inf}},
      {"Critical to of scalar zero", K::CriticalExplanation, To, {-inf, -inf, -inf, -inf}, 0, {0, 0, -inf, 0}},
      {"LogProb complement", K::LogProb, Comp, {0.2, kNan, -1, 2, 0, 1}, 0, {lc2, kNan, 0, -inf, 0, -inf}},
      {"MaxProduct complement", K::MaxProduct, Comp, {0.2}, 0, {lc2}},
      {"Critical complement ignores blocks", K::CriticalExplanation, Comp, {0.2, 0.2, 0.2, 0.2}, 0,
       {lc2, lc2, lc2, lc2}},
      {"Fuzzy complement not clamped", K::Fuzzy, Comp, {1.2, 0.25, kNan}, 0, {1 - 1.2, .75, kNan}},
      {"ProbGradient complement has no slot", K::ProbGradient, Comp, {0.3, 1}, 0, {0.7, 0}},
      {"Boolean complement", K::Boolean, Comp, {0.0, kNan, 0.3, -1}, 0, {1, 1, 0, 1}},
  };
  // The label names the case that failed.
  for (const ConversionCase& c : cases) EXPECT_TRUE(values_near(convert(c), c.expected)) << c.label;
}

// to_probabilities is given a copy, and the stored vector must still hold its log values
// afterwards.
TEST(Semiring, ToProbabilitiesNeverWritesSharedStorage) {
  const Vector stored{L(.5), L(.5), 3, L(.5)};
  Vector copy = stored;
  // LogProb exponentiates every cell, so the 3 turns into e^3.
  EXPECT_TRUE(values_near(LogProb::to_probabilities(copy), {.5, .5, std::exp(3.0), .5}));
  // CriticalExplanation copies the tag cell unchanged and exponentiates the rest.
  EXPECT_TRUE(values_near(CriticalExplanation::to_probabilities(copy), {.5, .5, 3, .5}));
  EXPECT_EQ(stored, Vector({L(.5), L(.5), 3, L(.5)}));
}

// A leaf value with no elements has no probability to read, and an InternalError is expected.
TEST(Semiring, ProbGradientRefusesAnEmptyLeafValue) {
  EXPECT_THROW(ProbGradient::from_probabilities(Vector(), 0), InternalError);
}

// Each helper returns the non-NaN operand when exactly one is NaN, NaN only when both are, and the
// plain max or min otherwise.
TEST(Semiring, NanIgnoringMaxAndMin) {
  EXPECT_EQ(nan_ignoring_max(kNan, 1.0), 1.0);
  EXPECT_EQ(nan_ignoring_max(1.0, kNan), 1.0);
  EXPECT_EQ(nan_ignoring_min(kNan, -kInf), -kInf);
  EXPECT_EQ(nan_ignoring_min(2.0, kNan), 2.0);
  EXPECT_TRUE(std::isnan(nan_ignoring_max(kNan, kNan)));
  EXPECT_EQ(nan_ignoring_max(1.0, 2.0), 2.0);
  EXPECT_EQ(nan_ignoring_min(1.0, 2.0), 1.0);
}

// nullopt means check_value_size must not throw; otherwise the InternalError message must match
// the text exactly.
TEST(Semiring, CheckValueSize) {
  struct Case {
    SemiringKind kind;
    uint64_t value_size;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {SemiringKind::LogProb, 0, std::nullopt},
      {SemiringKind::Boolean, 7, std::nullopt},
      {SemiringKind::ProbGradient, 1, std::nullopt},
      {SemiringKind::ProbGradient, 2, "ProbGradient does not support batching (value_size must be 1, got 2)"},
      {SemiringKind::ProbGradient, 0, "ProbGradient does not support batching (value_size must be 1, got 0)"},
      {SemiringKind::CriticalExplanation, 4, std::nullopt},
      {SemiringKind::CriticalExplanation, 8, std::nullopt},
      {SemiringKind::CriticalExplanation, 0,
       "CriticalExplanation's value_size must be 4 * n_cells (P, v, tag, w blocks), got 0"},
      {SemiringKind::CriticalExplanation, 6,
       "CriticalExplanation's value_size must be 4 * n_cells (P, v, tag, w blocks), got 6"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> error;
    try {
      // check_value_size is static, so the policy value is used only for its type.
      visit_semiring(c.kind, [&](auto policy) { decltype(policy)::check_value_size(c.value_size); });
    } catch (const InternalError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << int(c.kind) << " " << c.value_size;
  }
}

// Kind numbers 0 to 5 must round-trip through visit_semiring to the same kind, and 6 must throw
// InternalError.
TEST(Semiring, VisitDispatchesByKindNumber) {
  for (int k = 0; k < 6; ++k)
    EXPECT_EQ(int(visit_semiring(SemiringKind(k), [](auto policy) { return decltype(policy)::kind; })), k);
  EXPECT_THROW(visit_semiring(SemiringKind(6), [](auto) { return 0; }), InternalError);
}

}  // namespace
}  // namespace vemra
