// Writers of declared sources, and values written through them reaching
// the circuit end to end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "channels/message.h"
#include "circuit/gradients.h"
#include "compiler/compiler_testing.h"
#include "language/vemra/writer_lookup.h"

namespace vemra {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace vemra::testing;

// Declares one source of each kind. The atom twice sits on two channels of different kinds. t is
// compared at 20 twice and at 5, and d is compared nowhere.
const char* const kSources = R"(
  p <- source("/p", Probability).
  b <- source("/b", Boolean).
  t <- source("/t", Number).
  d <- source("/d", Density).
  twice <- source("/first", Probability).
  twice <- source("/second", Boolean).
  {red, green} <- source("/colour", Categorical).
  hot if t > 20.
  cold if t < 5.
  again if t > 20.
  alarm if hot and p.
  alarm -> target("/alarm").
)";

TEST(WriterForSource, KindOfWriterFollowsTheSource) {
  auto model = compile_ok<LogProb>(kSources, 1);
  struct Case {
    const char* atom;
    // This is the index of the alternative held by the Writer variant: the tests below show 0 as
    // ProbabilityWriter, 1 as DensityWriter and 2 as NumberWriter; b gives 3.
    size_t kind;
    const char* channel;
    // Thresholds come back sorted and without repeats: t's comparisons 20, 5 and 20 give {5, 20}.
    std::vector<double> thresholds;
  };
  const std::vector<Case> cases = {
      {"p", 0, "/p", {}},
      {"b", 3, "/b", {}},
      {"t", 2, "/t", {5, 20}},
      {"d", 1, "/d", {}},
      {"twice", 0, "/first", {}},  // the first declaration of the atom
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.atom);
    Expected<Writer> writer = writer_for_source(model, c.atom);
    ASSERT_TRUE(writer.ok());
    ASSERT_EQ(writer.value().index(), c.kind);
    std::visit(
        [&](const auto& w) {
          ASSERT_EQ(model.manager.channels.count(c.channel), 1u);
          EXPECT_TRUE(w.sender.same_channel(model.manager.channels.at(c.channel)));
          // The requires expression keeps the thresholds check for writer alternatives that have a
          // thresholds member and compiles it out for the rest.
          if constexpr (requires { w.thresholds; }) {
            EXPECT_EQ(w.thresholds, c.thresholds);
          }
        },
        writer.value());
  }
}

// d is never compared, so the compile made no "/d" channel. The first lookup creates it and the
// second returns a sender on the same channel, so the channel count grows by exactly one.
TEST(WriterForSource, UncomparedSourceGetsOneChannelWithoutReceiver) {
  auto model = compile_ok<Boolean>(kSources, 1);
  ASSERT_EQ(model.manager.channels.count("/d"), 0u);
  const size_t channels = model.manager.channels.size();
  Expected<Writer> first = writer_for_source(model, "d");
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(model.manager.channels.count("/d"), 1u);
  const auto& density = std::get<DensityWriter>(first.value());
  EXPECT_THAT(density.thresholds, IsEmpty());
  // Nothing listens: the value is lost without a word.
  send_values(density.sender, Vector{0.5}, 1.0);
  Expected<Writer> second = writer_for_source(model, "d");
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(std::get<DensityWriter>(second.value()).sender.same_channel(density.sender));
  EXPECT_EQ(model.manager.channels.size(), channels + 1);
}

TEST(WriterForSource, NamesThatAreNoSourceAtomAreNotFound) {
  auto model = compile_ok<LogProb>(kSources, 1);
  const size_t channels = model.manager.channels.size();
  // Lookup matches a source atom exactly. Rule heads, category names, "P", a trailing space, the
  // empty string and a channel path all fail with the same message and add no channel.
  for (const char* name : {"alarm", "hot", "red", "P", "t ", "", "/p"}) {
    Expected<Writer> writer = writer_for_source(model, name);
    ASSERT_FALSE(writer.ok());
    EXPECT_EQ(writer.error(), fmt::format("Source '{}' not found", name));
  }
  EXPECT_EQ(model.manager.channels.size(), channels);
}

TEST(WriterForSource, WriterOfBothThresholdOperatorsOnOneValue) {
  // The threshold 20 used with both > and < appears once among the writer's thresholds.
  auto model = compile_ok<LogProb>(R"(t <- source("/t", Number). a if t > 20. b if t < 20.)", 1);
  Expected<Writer> writer = writer_for_source(model, "t");
  ASSERT_TRUE(writer.ok());
  EXPECT_THAT(std::get<NumberWriter>(writer.value()).thresholds, ElementsAre(20.0));
}

TEST(WriterForChannel, FindsTheFirstSourceDeclaredOnTheChannel) {
  auto model = compile_ok<LogProb>(kSources, 1);
  struct Case {
    const char* channel;
    int kind;  // -1: not found
  };
  // "/second" resolves to kind 0 although it declares a Boolean source, because the writer is
  // built from the first source of the atom declared there. Categorical channels are not found
  // here, and matching is case sensitive.
  for (const Case& c : std::vector<Case>{{"/p", 0}, {"/t", 2}, {"/d", 1}, {"/second", 0}, {"/b", 3},
                                         {"/colour", -1}, {"/P", -1}, {"p", -1}, {"/alarm", -1}}) {
    SCOPED_TRACE(c.channel);
    Expected<Writer> writer = writer_for_channel(model, c.channel);
    if (c.kind < 0) {
      ASSERT_FALSE(writer.ok());
      EXPECT_EQ(writer.error(), fmt::format("No source with channel '{}' found", c.channel));
    } else {
      ASSERT_TRUE(writer.ok());
      EXPECT_EQ(writer.value().index(), static_cast<size_t>(c.kind));
    }
  }
  // /second declares the atom "twice", whose first source is on /first.
  EXPECT_TRUE(std::get<ProbabilityWriter>(writer_for_channel(model, "/second").value())
                  .sender.same_channel(model.manager.channels.at("/first")));
}

// The reported width need not equal the value_size passed to compile_model, as the ProbGradient
// case shows (1 in, 8 out).
template <class S>
void expect_categorical_writer(uint64_t value_size, uint64_t expected_width) {
  auto model = compile_ok<S>(R"(
      a <- source("/a", Probability).
      {red, green, blue} <- source("/colour", Categorical).
      x <- P(0.5) if a and red.
      x -> target("/x").)",
                             value_size);
  Expected<Writer> writer = categorical_writer_for_channel(model, "/colour");
  ASSERT_TRUE(writer.ok());
  const auto& categorical = std::get<CategoricalWriter>(writer.value());
  EXPECT_EQ(categorical.n_categories, 3u);
  EXPECT_EQ(categorical.value_size, expected_width);
  EXPECT_TRUE(categorical.sender.same_channel(model.manager.channels.at("/colour")));
  // Only the exact categorical channel succeeds. A Probability channel, a different case and a
  // missing slash all fail.
  for (const char* channel : {"/a", "/Colour", "colour"}) {
    Expected<Writer> missing = categorical_writer_for_channel(model, channel);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), fmt::format("No categorical source with channel '{}' found", channel));
  }
}

TEST(CategoricalWriterForChannel, ReportsCategoriesAndTheCircuitWidth) {
  expect_categorical_writer<LogProb>(4, 4);
  // ProbGradient: a, -a, red, green, blue, x_cause_0, -x_cause_0 give 7 leaves.
  expect_categorical_writer<ProbGradient>(1, 8);
}

// wet <- P(0.8) if rain and not warm; warm if t > 20: with rain = 0.5 and
// t in the bins [<= 20: 0.25, > 20: 0.75], P(wet) = 0.8 * 0.5 * 0.25 = 0.1.
const char* const kWet = R"(
  rain <- source("/rain", Probability).
  t <- source("/t", Number).
  wet <- P(0.8) if rain and not warm.
  warm if t > 20.
  wet -> target("/wet").
)";

// A Probability writer takes one value, and the Number writer takes one value per interval: one
// threshold gives 2 bins.
template <class S>
void write_wet_inputs(CompiledModel<S>& model) {
  Expected<Writer> rain = writer_for_source(model, "rain");
  Expected<Writer> t = writer_for_source(model, "t");
  ASSERT_TRUE(rain.ok() && t.ok());
  const auto& number = std::get<NumberWriter>(t.value());
  ASSERT_THAT(number.thresholds, ElementsAre(20.0));
  send_values(std::get<ProbabilityWriter>(rain.value()).sender, Vector{0.5}, 10.0);
  send_values(number.sender, Vector{0.25, 0.75}, 10.0);  // bin-major: u_t_0, then u_t_1
  // Listener threads apply the values; wait until both reached their leaves.
  ASSERT_TRUE(eventually([&] {
    return slot_probabilities(model, 1) == std::vector<double>{0.5} &&
           slot_probabilities(model, 3) == std::vector<double>{0.75};
  }));
  EXPECT_EQ(slot_probabilities(model, 0), std::vector<double>{0.5});
  EXPECT_EQ(slot_probabilities(model, 2), std::vector<double>{0.25});
}

TEST(EndToEnd, WrittenValuesGiveTheHandWorkedProbabilityInLogProb) {
  auto model = compile_ok<LogProb>(kWet, 1);
  write_wet_inputs(model);
  auto circuit = model.manager.circuit->lock();
  // update recomputes every target from the current leaf values. Because value_size is 1, "/wet"
  // holds a single number.
  TargetValues values = circuit->update();
  ASSERT_EQ(values.count("/wet"), 1u);
  ASSERT_EQ(values.at("/wet").size(), 1u);
  EXPECT_NEAR(values.at("/wet")[0], 0.1, 1e-12);
}

TEST(EndToEnd, WrittenValuesGiveTheHandWorkedProbabilityAndGradientsInProbGradient) {
  auto model = compile_ok<ProbGradient>(kWet, 1);
  write_wet_inputs(model);
  auto circuit = model.manager.circuit->lock();
  TargetValues values = circuit->update();
  const auto gradients = unpack_gradients(circuit->leafs, values);
  ASSERT_EQ(gradients.count("/wet"), 1u);
  const TargetGradients& wet = gradients.at("/wet");
  EXPECT_NEAR(wet.probability, 0.1, 1e-12);
  // P(wet) = 0.8 · rain · u_t_0, so each gradient is the product of the other two factors: 0.8 ·
  // 0.25 = 0.2, 0.8 · 0.5 = 0.4, and 0.5 · 0.25 = 0.125. u_t_1 and -rain are absent from that
  // product, so their gradients are 0.
  EXPECT_NEAR(wet.gradients.at("rain"), 0.8 * 0.25, 1e-12);
  EXPECT_NEAR(wet.gradients.at("u_t_0"), 0.8 * 0.5, 1e-12);
  EXPECT_NEAR(wet.gradients.at("wet_cause_0"), 0.5 * 0.25, 1e-12);
  EXPECT_EQ(wet.gradients.at("u_t_1"), 0.0);
  EXPECT_EQ(wet.gradients.at("-rain"), 0.0);
}

TEST(EndToEnd, LaterSourceOnAChannelTakesItsValues) {
  // The Probability source's listener ends at once; values on /shared reach
  // the Number source's interval leaves.
  auto model = compile_ok<Fuzzy>(R"(
      a <- source("/shared", Probability).
      t <- source("/shared", Number).
      x if t > 1 and a.
      x -> target("/x").)",
                                 1);
  // Both sources share "/shared", so only one channel exists and the writer found for a sends on
  // it.
  EXPECT_EQ(model.manager.channels.size(), 1u);
  Expected<Writer> writer = writer_for_source(model, "a");
  ASSERT_TRUE(writer.ok());
  // Two values are sent through a's Probability writer; they land in the interval slots 2 and 3 as
  // 0.6 and 0.4. a's slots 0 and 1 keep their starting values 0.0 and 1.0.
  send_values(std::get<ProbabilityWriter>(writer.value()).sender, Vector{0.6, 0.4}, 1.0);
  ASSERT_TRUE(eventually([&] { return slot_probabilities(model, 3) == std::vector<double>{0.4}; }));
  EXPECT_EQ(slot_probabilities(model, 2), std::vector<double>{0.6});
  EXPECT_EQ(slot_probabilities(model, 0), std::vector<double>{0.0});
  EXPECT_EQ(slot_probabilities(model, 1), std::vector<double>{1.0});
}

}  // namespace
}  // namespace vemra
