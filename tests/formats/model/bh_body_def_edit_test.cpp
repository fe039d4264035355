/*
 * Exercises the editing and checking side of BhBodyDef without touching files: equality, copying,
 * numbering, insertion, removal, renumbering and the comparisons with a BhProblemDef. Small
 * builders make a definition from lists of marker numbers, a test changes one thing in it, and the
 * result is read back as a plain vector of numbers or as error texts. Numbers run through the
 * marker kinds in the order real, fixed, double, artificial, and many expectations depend on that
 * order. Messages come out in one of two places, the global chain read by messages() or an
 * ErrorChain handed to the call, and the tests keep the two apart.
 */
#include "formats/model/bh_body_def_edit.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "model_test_support.h"

namespace bh_body_def_edit_test {

namespace {

using model_test::ChainTest;
using model_test::messages;

// Tests that care about the number alone leave x at zero; a nonzero x tells a new marker from one
// that was merely renumbered.
BhBDMarker marker(int number, float x = 0.0f) { return BhBDMarker{number, x, 0.0f, 0.0f}; }

BhBDBody body(const char* name) {
  BhBDBody b;
  b.name = name;
  return b;
}

// Keeps the array order and does not sort, so a comparison with the result checks the order of the
// markers too.
std::vector<int> numbers(const BtArray<BhBDMarker*>& markers) {
  std::vector<int> result;
  for (const BhBDMarker* m : markers) result.push_back(m->number);
  return result;
}

// Takes the setter as a member pointer so that one helper serves the four numbered kinds. The
// local array is gone when the helper returns, so the definition must not depend on it afterwards.
void setKind(BhBodyDef& def, void (BhBodyDef::*set)(const BtArray<BhBDMarker*>&),
             std::initializer_list<int> values) {
  BhOwnedArray<BhBDMarker> markers;
  for (int v : values) markers.appendCopy(marker(v));
  (def.*set)(markers);
}

// Real 1-3, fixed 4, double 5, artificial 6-7.
BhBodyDef numbered() {
  BhBodyDef def;
  setKind(def, &BhBodyDef::setRealMarkers, {1, 2, 3});
  setKind(def, &BhBodyDef::setFixedMarkers, {4});
  setKind(def, &BhBodyDef::setDoubleMarkers, {5});
  setKind(def, &BhBodyDef::setArtificialMarkers, {6, 7});
  return def;
}

// Bodies a and b, real markers 1-2 and an artificial pair (3, 4).
BhProblemDef problemDefinition() {
  BhProblemDef def;
  def.addBody("a", "ReferenceSystemZero", 7);
  def.addBody("b", "a", 8);
  def.appendRealMarker(BhPDDRealMarker(1, 0, 1.0f, "a"));
  def.appendRealMarker(BhPDDRealMarker(2, 0, 1.0f, "b"));
  // One entry here stands for two points, which are two separate markers in a body definition. The
  // total to match is therefore 2 real + 2 artificial = 4 markers.
  def.appendArtificialMarker(BhPDDArtificialMarker(3, 4, 1.0f, "a", "b"));
  return def;
}

// The counterpart of problemDefinition(): it passes validate() and crossCheck() unchanged, so a
// test that alters one detail knows what caused the failure.
BhBodyDef matching() {
  BhBodyDef def;
  def.appendBody(body("a"));
  def.appendBody(body("b"));
  setKind(def, &BhBodyDef::setRealMarkers, {1, 2});
  setKind(def, &BhBodyDef::setArtificialMarkers, {3, 4});
  return def;
}

class BodyDefEditTest : public ChainTest {};

TEST_F(BodyDefEditTest, EqualityToleratesSmallMatrixDifferencesOnly) {
  BhBDBody a = body("x");
  BhBDBody b = body("x");
  // The tolerance for a matrix element lies between the two differences tried here: 0.0004 still
  // counts as equal, 0.001 does not.
  b.baseMatrix[7] += 0.0004f;
  EXPECT_TRUE(a == b);
  // Starts again from the element of a, so the earlier 0.0004 does not add to the new difference.
  b.baseMatrix[7] = a.baseMatrix[7] + 0.001f;
  EXPECT_FALSE(a == b);
  // Makes the two equal again; otherwise the matrix difference would hide whether the length is
  // compared.
  b = a;
  b.typeOneLength = 1e-7f;  // exact
  EXPECT_FALSE(a == b);
  BhBDBody unnamed;
  EXPECT_TRUE(unnamed == BhBDBody());
  EXPECT_FALSE(unnamed == body(""));
}

TEST_F(BodyDefEditTest, EqualityIgnoresCamerasStrictnessAndSecondMarkers) {
  BhBodyDef a = numbered();
  BhBodyDef b = numbered();
  b.setCameraCount(7);
  b.setStrict(false);
  b.appendSecondMarker(marker(99));
  EXPECT_TRUE(a == b);
  // The accessor hands out the stored marker, so this write changes b itself. NaN is unequal to
  // everything, and a test of the form "differs by more than" would be false for it and let it
  // pass as equal.
  b.realMarkers()[0]->x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(a == b);
  // Rebuilt without the NaN, so that the include is the single difference left.
  b = numbered();
  b.includes().appendCopy(BhBodyDef::Include{"/x.bdf", ""});
  EXPECT_FALSE(a == b);
}

TEST_F(BodyDefEditTest, CopiesCarryEverythingButTheStrictFlag) {
  BhBodyDef source = numbered();
  BhProblemDef pd;
  source.setProblemDef(&pd);
  source.setCameraCount(4);
  source.setStrict(false);
  source.appendSecondMarker(marker(12));
  source.appendBody(body("a"));
  source.includes().appendCopy(BhBodyDef::Include{"/x.bdf", BtStr()});
  BhBodyDef copy;
  copy = source;
  // Compares addresses: the copy refers to the same problem definition and does not get its own.
  EXPECT_EQ(copy.problemDef(), &pd);
  EXPECT_EQ(copy.cameraCount(), 4);
  // The source was set to false, yet both assignment and copy construction leave the new
  // definition strict.
  EXPECT_TRUE(copy.isStrict());
  EXPECT_EQ(numbers(copy.secondMarkers()), (std::vector<int>{12}));
  // Equality skips the cameras, the strict flag and the second markers, which is why those are
  // checked one by one above.
  EXPECT_TRUE(copy == source);
  const BhBodyDef constructed(source);
  EXPECT_TRUE(constructed.isStrict());
  EXPECT_TRUE(constructed == source);
  copy.realMarkers()[0]->number = 50;
  EXPECT_EQ(source.realMarkers()[0]->number, 1);  // deep copies
}

TEST_F(BodyDefEditTest, CountsAndNumbers) {
  BhBodyDef def = numbered();
  // Number 100 would show up in both results below if second markers were counted. The total stays
  // 3 + 1 + 1 + 2 = 7 and the highest number stays 7.
  def.appendSecondMarker(marker(100));
  EXPECT_EQ(def.markerCount(), 7);
  EXPECT_EQ(def.maxMarkerNumber(), 7);
  EXPECT_EQ(def.lastRealNumber(), 3);
  EXPECT_FALSE(def.hasNoElements());
  EXPECT_EQ(BhBodyDef().maxMarkerNumber(), 0);
  BhBodyDef negative;
  negative.appendRealMarker(marker(-3));
  // The maximum never drops below zero, so a definition holding just -3 answers the same as an
  // empty one.
  EXPECT_EQ(negative.maxMarkerNumber(), 0);

  const BhProblemDef pd = problemDefinition();
  const BhBodyDef match = matching();
  // The comparison yields a sign, not a difference: 0 bodies against 2 give -1, and 7 markers
  // against 4 give 1.
  EXPECT_EQ(match.compareBodyCount(&pd), 0);
  EXPECT_EQ(match.compareMarkerCount(&pd), 0);
  EXPECT_EQ(BhBodyDef().compareBodyCount(&pd), -1);
  EXPECT_EQ(numbered().compareMarkerCount(&pd), 1);
}

TEST_F(BodyDefEditTest, NumberingChecks) {
  EXPECT_TRUE(numbered().firstMarkerIsOne());
  EXPECT_TRUE(numbered().markersConsecutive());
  EXPECT_TRUE(BhBodyDef().firstMarkerIsOne());

  BhBodyDef fixedFromTwo;
  // With no real markers the run has to begin at 1, so 2, 3 is refused although the two numbers
  // are adjacent.
  setKind(fixedFromTwo, &BhBodyDef::setFixedMarkers, {2, 3});
  EXPECT_FALSE(fixedFromTwo.markersConsecutive());
  EXPECT_FALSE(fixedFromTwo.firstMarkerIsOne());

  BhBodyDef realFromTwo;
  // With real markers present the run may begin at their first number: 2, 3, 4 is consecutive, and
  // the wrong start is left to firstMarkerIsOne().
  setKind(realFromTwo, &BhBodyDef::setRealMarkers, {2, 3});
  setKind(realFromTwo, &BhBodyDef::setDoubleMarkers, {4});
  EXPECT_TRUE(realFromTwo.markersConsecutive());
  EXPECT_FALSE(realFromTwo.firstMarkerIsOne());
  EXPECT_TRUE(realFromTwo.doubleNumbersConsecutive());
  EXPECT_FALSE(realFromTwo.doubleFirstNumberIsOne());

  BhBodyDef gap = numbered();
  // Turns 6, 7 into 6, 9. A gap inside one kind also breaks the run over all kinds.
  gap.artificialMarkers()[1]->number = 9;
  EXPECT_FALSE(gap.artificialNumbersConsecutive());
  EXPECT_FALSE(gap.markersConsecutive());
}

TEST_F(BodyDefEditTest, DuplicateNamesListEachBodyWithItsLaterNamesakes) {
  BhBodyDef def;
  def.appendBody(body("a"));
  def.appendBody(body("b"));
  def.appendBody(body("a"));
  def.appendBody(body("a"));
  const BtDArray<const BhBDBody*> found = def.duplicateBodyNames();
  // Body 0 is listed with its later namesakes 2 and 3, then body 2 with 3. Body 3 has none after
  // it and opens no group. The entries are pointers into the definition, so identity is compared,
  // not names.
  std::vector<const BhBDBody*> expected = {def.bodies()[0], def.bodies()[2], def.bodies()[3],
                                           def.bodies()[2], def.bodies()[3]};
  EXPECT_EQ(model_test::toVector(found), expected);
}

TEST_F(BodyDefEditTest, InsertingARealMarkerRaisesTheLaterNumbers) {
  BhBodyDef def;
  setKind(def, &BhBodyDef::setRealMarkers, {1, 2, 3});
  setKind(def, &BhBodyDef::setFixedMarkers, {4});
  // Carries the same number as the marker about to be inserted and must still keep it, as second
  // markers stand outside the common numbering.
  def.appendSecondMarker(marker(2));
  // The new marker takes number 2, so the old 2 and 3 become 3 and 4 and the fixed marker goes
  // from 4 to 5.
  def.insertRealMarker(marker(2, 9.0f));
  EXPECT_EQ(numbers(def.realMarkers()), (std::vector<int>{1, 2, 3, 4}));
  // The x value shows that the new marker itself sits at index 1, not the old marker 2.
  EXPECT_EQ(def.realMarkers()[1]->x, 9.0f);
  EXPECT_EQ(numbers(def.fixedMarkers()), (std::vector<int>{5}));
  EXPECT_EQ(numbers(def.secondMarkers()), (std::vector<int>{2}));
}

TEST_F(BodyDefEditTest, RemovingMarkersAndBodies) {
  BhBodyDef def = numbered();
  // A number that no marker has is passed over, and the definition stays as it was.
  def.removeMarkers([] {
    BtDArray<int> none;
    none.append(42);
    return none;
  }());
  EXPECT_TRUE(def == numbered());
  BtDArray<int> some;
  some.append(2);
  some.append(5);
  some.append(7);
  // One list may name markers of several kinds. The remaining ones keep their numbers, so gaps
  // such as 1, 3 are left behind.
  def.removeMarkers(some);
  EXPECT_EQ(numbers(def.realMarkers()), (std::vector<int>{1, 3}));
  EXPECT_TRUE(def.doubleMarkers().isEmpty());
  EXPECT_EQ(numbers(def.artificialMarkers()), (std::vector<int>{6}));
  def.removeRealMarker(3);
  def.removeRealMarker(17);
  EXPECT_EQ(numbers(def.realMarkers()), (std::vector<int>{1}));
  def.removeLastRealMarker();
  // The array is already empty at this call, which must then do nothing.
  def.removeLastRealMarker();
  EXPECT_TRUE(def.realMarkers().isEmpty());
  def.clearFixedMarkers();
  EXPECT_TRUE(def.fixedMarkers().isEmpty());

  def.appendBody(body("a"));
  def.appendBody(body("b"));
  def.appendBody(body("a"));
  BtDArray<BtStr> names;
  names.append("a");
  // One name removes every body that bears it: both "a" bodies go and "b" moves to index 0.
  def.removeBodies(names);
  ASSERT_EQ(def.bodies().count(), 1);
  EXPECT_EQ(def.bodies()[0]->name, "b");
  BtDArray<BhBDBody> byValue;
  byValue.append(body("c"));
  // Replaces the present bodies and does not append, so "c" takes the place of "b" at index 0.
  def.setBodies(byValue);
  EXPECT_EQ(def.bodies()[0]->name, "c");
}

TEST_F(BodyDefEditTest, RenumberingSortsEveryArray) {
  BhBodyDef def = numbered();
  BtDArray<int> map;
  // The entry at position n, counted from 1, belongs to marker n. This map swaps 1 with 3 and 6
  // with 7 and leaves 2, 4 and 5 alone.
  for (int n : {3, 2, 1, 4, 5, 7, 6}) map.append(n);
  def.renumberMarkers(map);
  // Without sorting after the change the arrays would read 3, 2, 1 and 7, 6.
  EXPECT_EQ(numbers(def.realMarkers()), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(def.realMarkers()[0]->number, 1);
  EXPECT_EQ(numbers(def.artificialMarkers()), (std::vector<int>{6, 7}));
}

TEST_F(BodyDefEditTest, IncludeSuffixes) {
  BhBodyDef def;
  def.includes().appendCopy(BhBodyDef::Include{"/a.bdf", "_l"});
  def.includes().appendCopy(BhBodyDef::Include{"/b.bdf", BtStr()});
  // The addition goes behind a suffix that is already there, "_l" becoming "_l_2", and stands
  // alone where none was set.
  def.appendIncludeSuffix("_2");
  std::vector<std::string> suffixes;
  def.includes().forEach([&suffixes](const BhBodyDef::Include& include) {
    suffixes.push_back(include.bodyNameSuffix.c_str());
  });
  EXPECT_EQ(suffixes, (std::vector<std::string>{"_l_2", "_2"}));
  def.clearIncludes();
  EXPECT_TRUE(def.isEmpty());
}

TEST_F(BodyDefEditTest, ValidateReportsTheFirstFailure) {
  const BhProblemDef pd = problemDefinition();
  BhBodyDef def = matching();
  def.setProblemDef(&pd);
  EXPECT_TRUE(def.validate());
  EXPECT_TRUE(messages().empty());

  // The copy keeps the pointer to pd, so validate() can still compare it with the problem
  // definition.
  BhBodyDef duplicate = def;
  // Three bodies against two would also fail the count, but the name check comes first and ends
  // the validation with its single message.
  duplicate.appendBody(body("a"));  // also a wrong body count
  EXPECT_FALSE(duplicate.validate());
  EXPECT_EQ(messages(), std::vector<std::string>{"There are duplicate body names in the bodydef."});

  struct Case {
    // Lambdas without captures convert to a plain function pointer, which lets the table hold the
    // changes directly.
    void (*change)(BhBodyDef&);
    const char* message;
  };
  // The cases also fix the order of the checks. Numbers 0, 2, 3, 4 report the wrong start before
  // the gap, and 1, 3, 4 report the gap before the wrong count. To reach the marker count the last
  // case has to stay consecutive: 1 to 5 against 4 expected.
  const Case cases[] = {
      {[](BhBodyDef& d) { d.appendBody(body("c")); },
       "The number of bodies in the bodydef does not match the problem definition."},
      {[](BhBodyDef& d) { d.realMarkers()[0]->number = 0; },
       "The marker ids do not start at 1 in the bodydef."},
      {[](BhBodyDef& d) { d.artificialMarkers()[0]->number = 4; },
       "The markers are not consecutively numbered in the bodydef."},
      {[](BhBodyDef& d) { d.removeLastRealMarker(); },
       "The markers are not consecutively numbered in the bodydef."},
      {[](BhBodyDef& d) {
         d.appendRealMarker(marker(3));
         d.artificialMarkers()[0]->number = 4;
         d.artificialMarkers()[1]->number = 5;
       },
       "The number of markers in the bodydef does not match the problem definition."},
  };
  for (const Case& c : cases) {
    globalErrorChain.clear();
    // Each case starts from a fresh copy, so changes do not pile up.
    BhBodyDef changed = def;
    c.change(changed);
    EXPECT_FALSE(changed.validate());
    EXPECT_EQ(messages(), std::vector<std::string>{c.message});
  }
}

TEST_F(BodyDefEditTest, RealMarkerIdsMustBePositive) {
  BhBodyDef def = numbered();
  ErrorChain chain;
  EXPECT_TRUE(def.checkRealMarkerIds(&chain));
  def.realMarkers()[1]->number = -2;
  // Zero is invalid as well, but the check returns at -2 and this marker adds no second message.
  def.realMarkers()[2]->number = 0;
  EXPECT_FALSE(def.checkRealMarkerIds(&chain));
  ASSERT_NE(chain.head(), nullptr);
  EXPECT_STREQ(chain.head()->text().c_str(), "Invalid marker ID: -2");
  EXPECT_EQ(chain.head()->next(), nullptr);
}

TEST_F(BodyDefEditTest, CrossCheckStopsAtTheFirstMismatch) {
  const BhProblemDef pd = problemDefinition();
  ErrorChain chain;
  EXPECT_TRUE(BhBodyDef::crossCheck(pd, matching(), &chain));
  EXPECT_FALSE(chain.hasMessages());

  // The head is the newest message and next() leads to older ones, so inserting at the front gives
  // the order of reporting. Clearing the chain lets every check below start empty.
  const auto texts = [&chain] {
    std::vector<std::string> result;
    for (const ErrorChainNode* n = chain.head(); n != nullptr; n = n->next()) {
      result.insert(result.begin(), n->text().c_str());
    }
    chain.clear();
    return result;
  };

  BhBodyDef fewerReal = matching();
  // Unlike the other mismatches in this test, this one leaves two messages, first the two counts
  // and then the summary.
  fewerReal.removeLastRealMarker();
  EXPECT_FALSE(BhBodyDef::crossCheck(pd, fewerReal, &chain));
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "The problem definition has 2 real markers, but the body definition "
                         "has 1.",
                         "The number of real markers in the problem definition and body "
                         "definition do not match."}));

  BhBodyDef extraFixed = matching();
  setKind(extraFixed, &BhBodyDef::setFixedMarkers, {5});
  EXPECT_FALSE(BhBodyDef::crossCheck(pd, extraFixed, &chain));
  EXPECT_EQ(texts(), std::vector<std::string>{"The number of fix markers in the problem "
                                              "definition and body definition do not match."});

  BhBodyDef extraDouble = matching();
  setKind(extraDouble, &BhBodyDef::setDoubleMarkers, {5});
  EXPECT_FALSE(BhBodyDef::crossCheck(pd, extraDouble, &chain));
  EXPECT_EQ(texts(), std::vector<std::string>{"The number of double markers in the problem "
                                              "definition and body definition do not match."});

  BhBodyDef onePoint = matching();
  // One point against one pair: were entries compared with markers directly, 1 would equal 1 and
  // the mismatch would go unseen.
  setKind(onePoint, &BhBodyDef::setArtificialMarkers, {3});
  EXPECT_FALSE(BhBodyDef::crossCheck(pd, onePoint, &chain));
  EXPECT_EQ(texts(), std::vector<std::string>{"The number of artificial markers in the problem "
                                              "definition and body definition do not match."});

  BhBodyDef renamed = matching();
  // Body names are compared with regard to case here, unlike in problemDefBodyId().
  renamed.bodies()[1]->name = "B";
  EXPECT_FALSE(BhBodyDef::crossCheck(pd, renamed, &chain));
  EXPECT_EQ(texts(),
            std::vector<std::string>{
                "Body \"b\" is in the problem definition but not in the body definition."});
  // All messages went to the chain passed in; the global one stays untouched.
  EXPECT_TRUE(messages().empty());
}

TEST_F(BodyDefEditTest, ProblemDefBodyIdIgnoresCase) {
  const BhProblemDef pd = problemDefinition();
  // The result is the id given to addBody(), not an index; -1 stands for a name that was not
  // found.
  EXPECT_EQ(problemDefBodyId("B", pd.bodies()), 8);
  EXPECT_EQ(problemDefBodyId("c", pd.bodies()), -1);
}

}  // namespace

}  // namespace bh_body_def_edit_test
