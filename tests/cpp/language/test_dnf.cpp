/*
 * Checks the DNF literal helpers. literal_differs compares an atom with a literal by exact text
 * after removing at most one leading minus from the literal. remove_atom_literals drops an atom's
 * literals from every clause, keeping the remaining order and any clauses left empty.
 */
#include <gtest/gtest.h>

#include "language/dnf.h"

namespace vemra {
namespace {

TEST(LiteralDiffers, ComparesAfterOneLeadingMinus) {
  struct Case {
    const char* atom;
    const char* literal;
    bool differs;
  };
  // Only one minus is stripped, so "--a" differs from "a" but equals "-a". An atom that itself
  // starts with a minus, such as "-a", therefore differs from the identical literal. Case and
  // spaces count.
  const Case cases[] = {
      {"a", "a", false},      {"a", "-a", false},       {"a", "--a", true},
      {"a", "ab", true},      {"a", "-b", true},        {"a", "A", true},
      {"", "-", false},       {"", "", false},          {"-a", "-a", true},
      {"-a", "--a", false},   {"p(a,b)", "-p(a,b)", false}, {"p(a, b)", "p(a,b)", true},
      {"a", " a", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(literal_differs(c.atom, c.literal), c.differs)
        << "atom '" << c.atom << "' literal '" << c.literal << "'";
  }
}

TEST(RemoveAtomLiterals, KeepsOrderAndEmptyClauses) {
  struct Case {
    const char* atom;
    Dnf before;
    Dnf after;
  };
  const Case cases[] = {
      {"alarm",
       {{"alarm", "rain", "-alarm", "--alarm", "alarms", "-alarms"}},
       {{"rain", "--alarm", "alarms", "-alarms"}}},
      {"wet", {{"wet"}, {"-wet"}, {}}, {{}, {}, {}}},
      {"wet", {{"b", "wet", "a"}, {"c", "-wet", "-d"}}, {{"b", "a"}, {"c", "-d"}}},
      // Atoms are compared as texts: the solver never writes blanks in terms.
      {"p(a, b)", {{"p(a,b)", "-p(a,b)"}}, {{"p(a,b)", "-p(a,b)"}}},
      {"p(a,b)", {{"p(a,b)", "q", "-p(a,b)"}}, {{"q"}}},
      {"x", {}, {}},
  };
  for (const Case& c : cases) {
    // The copy is edited in place, because remove_atom_literals changes the DNF it is given.
    Dnf dnf = c.before;
    remove_atom_literals(dnf, c.atom);
    EXPECT_EQ(dnf, c.after) << "atom " << c.atom;
  }
}

}  // namespace
}  // namespace vemra
