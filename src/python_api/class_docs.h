/*
 * Holds the docstrings handed to the module's type and method descriptions as C string constants.
 * An entry that opens with a signature block ("name(sig)", a "--" line, a blank line) lets the
 * interpreter read the text signature from it and strip it from the shown documentation. An entry
 * without such a block is plain text. The adapt, lift_leaf and drop_leaf entries share one note
 * through a macro.
 */
#pragma once
// Docstrings of the classes and of the methods whose docstring carries text
// beyond its signature block ("name(sig)\n--\n\n").

namespace vemra::py::docs {

// As inline constexpr, each constant has one definition shared by every translation unit that
// includes this header.
inline constexpr const char* kVemra = "A Python wrapper for the high-level `Vemra` language compiler and runtime.";
// Only a signature block with no text after it: it gives the constructor its reported parameters
// and defaults and nothing more.
inline constexpr const char* kReactiveCircuit = "ReactiveCircuit(value_size, update_threshold=1e-3)\n--\n\n";
inline constexpr const char* kSharedVector = "A wrapper around a shared, mutable `Vector` for timed writers.";
inline constexpr const char* kProbabilityWriter = "Passes a probability vector straight through to the circuit.";
// Adjacent literals are joined at compile time into one string, and each "\n" starts a new line of
// the shown docstring.
inline constexpr const char* kDensityWriter =
    "Fan-out density writer.  A single call dispatches to every comparison\n"
    "threshold registered for the source, computing CDF or SF element-wise\n"
    "across all value-space slots (e.g. particle-filter particles).\n"
    "\n"
    "Supported distributions and their `params` layout (each inner list is a\n"
    "Vector with one value per particle / value-space slot):\n"
    "- `\"normal\"`      → `[means, stds]`\n"
    "- `\"lognormal\"`   → `[log_means, log_stds]`  (natural-log space)\n"
    "- `\"exponential\"` → `[rates]`\n"
    "- `\"uniform\"`     → `[lows, highs]`";
inline constexpr const char* kNumberWriter =
    "Fan-out number writer.  Compares a value vector against every registered\n"
    "threshold element-wise: 1.0 where the comparison holds, else 0.0.";
// Like the other class entries without a signature block, the whole string is the class's
// documentation.
inline constexpr const char* kBooleanWriter = "Maps a Python bool to a probability: `True` → 1.0, `False` → 0.0.";
inline constexpr const char* kCategoricalWriter =
    "Sends a flat probability matrix `[col₀, col₁, …]` where each column has\n"
    "`value_size` entries, one per batch slot.  Accepts a flat list of length\n"
    "`n_categories * value_size`.";

// Unlike the method entries below, there is no "$self" marker, so the reported signature starts
// with model itself.
inline constexpr const char* kCompile =
    "compile(model, value_size=1, verbose=False, semiring=None, update_threshold=1e-3, max_models=None)\n"
    "--\n"
    "\n"
    "Compiles a Vemra model string into a runtime instance.\n"
    "\n"
    "`semiring` selects the inference algebra.  Supported values (case-insensitive):\n"
    "`\"LogProb\"` (default), `\"MaxProduct\"`, `\"Fuzzy\"`, `\"Boolean\"`, `\"ProbGradient\"`,\n"
    "`\"CriticalExplanation\"`.";

// Spliced by adjacent-literal concatenation after each of the three signature blocks below. The
// "$self" there marks the receiver, which the interpreter leaves out of a bound method's reported
// signature. The macro is undefined right after, so the name does not leak into files that include
// this header.
#define VEMRA_DAG_NOTE "`dag=True` merges equivalent sub-circuits; `dag=False` keeps a tree."
inline constexpr const char* kAdapt = "adapt($self, bin_size, number_bins, dag=True)\n--\n\n" VEMRA_DAG_NOTE;
inline constexpr const char* kLiftLeaf = "lift_leaf($self, index, dag=True)\n--\n\n" VEMRA_DAG_NOTE;
inline constexpr const char* kDropLeaf = "drop_leaf($self, index, dag=True)\n--\n\n" VEMRA_DAG_NOTE;
#undef VEMRA_DAG_NOTE

inline constexpr const char* kGradientUpdate =
    "gradient_update($self)\n--\n\n"
    "Reactive update with gradients unpacked by leaf name.\n"
    "Raises `RuntimeError` if the semiring is not `ProbGradient`.";
inline constexpr const char* kFullGradientUpdate =
    "full_gradient_update($self)\n--\n\n"
    "Full (invalidating) update with gradients unpacked by leaf name.\n"
    "Raises `RuntimeError` if the semiring is not `ProbGradient`.";
inline constexpr const char* kFit =
    "fit($self, gradients, lr, loss, atoms, timestamp)\n--\n\n"
    "One gradient-descent step over leaf probabilities.\n"
    "Raises `RuntimeError` if the semiring is not `ProbGradient`.";

// Differs from the next entry only in its lookup key and the name of its second parameter.
inline constexpr const char* kSourceGradients =
    "source_gradients($self, gradients, channel)\n--\n\n"
    "Returns the gradients for a single source looked up by **channel name**.\n"
    "\n"
    "`gradients` is the inner `\"gradients\"` dict from a `gradient_update` /\n"
    "`full_gradient_update` result (i.e. `{leaf_name: float}`).\n"
    "Raises `RuntimeError` if the semiring is not `ProbGradient`.";
inline constexpr const char* kSourceGradientsFor =
    "source_gradients_for($self, gradients, atom_name)\n--\n\n"
    "Returns the gradients for a single source looked up by **atom name**.\n"
    "\n"
    "`gradients` is the inner `\"gradients\"` dict from a `gradient_update` /\n"
    "`full_gradient_update` result (i.e. `{leaf_name: float}`).\n"
    "Raises `RuntimeError` if the semiring is not `ProbGradient`.";
inline constexpr const char* kFitParameters =
    "fit_parameters($self, gradients, lr, loss, parameters, timestamp)\n--\n\n"
    "Applies one gradient-descent step to `P(...)` clause parameters.\n"
    "\n"
    "Aggregates gradients across all groundings of each parameter group,\n"
    "then applies a single shared update so all groundings stay in sync.\n"
    "Source atoms and comparison atoms are never modified.\n"
    "\n"
    "Raises `RuntimeError` if the semiring is not `ProbGradient`.";

}  // namespace vemra::py::docs
