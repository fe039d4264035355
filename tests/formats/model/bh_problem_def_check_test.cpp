/*
 * Runs the consistency checks of a problem definition against one small definition that satisfies
 * them, and then against copies of it that are broken on purpose. consistent() builds the base, a
 * table entry changes it, and validate() must return false, leave one message on the global error
 * chain and not alter the definition. The later tests call single checks and the collectors of
 * markers on unknown bodies directly, which shows their limits apart from the order in which
 * validate() goes through them. Messages are compared as a whole list, so a test must start with
 * an empty chain.
 */
#include "formats/model/bh_problem_def_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model_test_support.h"

namespace bh_problem_def_check_test {

namespace {

using model_test::ChainTest;
using model_test::messages;

void addSysVars(BhProblemDef& def, std::initializer_list<int> ids) {
  BtDArray<BhPDDSysVar> vars;
  for (int id : ids) vars.append(BhPDDSysVar{id, BtStr("v") + bhIntText(id)});
  def.appendSysVars(vars);
}

void setFix(BhProblemDef& def, std::initializer_list<BhPDDFixMarker> markers) {
  BhOwnedArray<BhPDDFixMarker> array;
  for (const BhPDDFixMarker& marker : markers) array.appendCopy(marker);
  def.setFixMarkers(array);
}

void setDouble(BhProblemDef& def, std::initializer_list<BhPDDDoubleMarker> markers) {
  BhOwnedArray<BhPDDDoubleMarker> array;
  for (const BhPDDDoubleMarker& marker : markers) array.appendCopy(marker);
  def.setDoubleMarkers(array);
}

// Two bodies, two variables, real markers 1-2, fix 3, double 4, pair (5, 6).
BhProblemDef consistent() {
  BhProblemDef def;
  addSysVars(def, {1, 2});
  def.addBody("pelvis", "ReferenceSystemZero", 1);
  def.addBody("thigh", "pelvis", 2);
  def.appendRealMarker(BhPDDRealMarker(1, 0, 1.0f, "pelvis"));
  // ReferenceSystemZero is not among the added bodies, yet a real marker may stand on it. The same
  // name on a fix marker is reported as unknown, as a case below shows.
  def.appendRealMarker(BhPDDRealMarker(2, 0, 1.0f, "ReferenceSystemZero"));
  setFix(def, {BhPDDFixMarker(3, 1.0f, "thigh")});
  setDouble(def, {BhPDDDoubleMarker(4, 1, 1.0f, "thigh")});
  // The pair takes the two ids after the double marker, so the sequence 1 to 6 has no gap across
  // the kinds. Cases that add a marker in the middle have to move it.
  def.appendArtificialMarker(BhPDDArtificialMarker(5, 6, 1.0f, "thigh", "ReferenceSystemZero"));
  return def;
}

class ProblemDefCheckTest : public ChainTest {};

TEST_F(ProblemDefCheckTest, ConsistentDefinitionsPass) {
  EXPECT_TRUE(consistent().validate());
  EXPECT_TRUE(BhProblemDef().validate());
  BhProblemDef selfParent;
  // The parent check asks whether the name exists, not whether the chain ends at the world, so a
  // body that is its own parent passes.
  selfParent.addBody("loop", "loop", 1);
  EXPECT_TRUE(selfParent.validate());
  EXPECT_TRUE(messages().empty());
}

struct ValidateCase {
  const char* name;
  std::function<void(BhProblemDef&)> change;
  std::string message;
};

// Each change starts from a fresh consistent() and has to get past the checks that come before the
// wanted one, so some entries renumber markers as well. Setting fix marker 3 to 4 gives 1, 2, 4,
// 4, 5, 6, and a second point of 7 leaves a gap after 5; both end in the message about consecutive
// ids.
std::vector<ValidateCase> validateCases() {
  return {
      {"MissingParent", [](BhProblemDef& d) { d.bodies()[1]->parent = "hips"; },
       "The parent (hips) of body 'thigh' does not exist."},
      {"VariablesStartAtTwo", [](BhProblemDef& d) { d.sysVars()[0]->id = 2; },
       "The system variables do not start at 1 in the problem definition."},
      {"VariablesWithAGap", [](BhProblemDef& d) { d.sysVars()[1]->id = 3; },
       "The system variables are not consecutively numbered in the problem definition."},
      {"VariableDescriptionsRepeat", [](BhProblemDef& d) { d.sysVars()[1]->description = "v1"; },
       "The system variables do not have unique names in the problem definition."},
      {"BodyNamesRepeat",
       [](BhProblemDef& d) {
         // thigh is repeated first, but the report names pelvis, because the lowest duplicate in
         // byte order is the one given.
         d.addBody("thigh", "pelvis", 3);
         d.addBody("pelvis", "ReferenceSystemZero", 4);
       },
       "Body pelvis occurs more than once in the problem definition."},
      {"RealMarkersStartAtTwo",
       [](BhProblemDef& d) {
         // The real ids 2 and 3 also collide with fix marker 3. The message about the start shows
         // that this check comes before the one for consecutive ids.
         d.realMarkers()[0]->id = 2;
         d.realMarkers()[1]->id = 3;
       },
       "The marker ids do not start at 1 in the problem definition."},
      {"ArtificialPairBelowOne",
       [](BhProblemDef& d) {
         // With the other kinds gone, the pair alone decides where the numbering starts. Its
         // points are now 0 and 6, and the lower one is not 1.
         d.realMarkers().deleteAll();
         d.clearFixMarkers();
         d.clearDoubleMarkers();
         d.artificialMarkers()[0]->id = 0;
       },
       "The marker ids do not start at 1 in the problem definition."},
      {"FixMarkerOutOfLine", [](BhProblemDef& d) { d.fixMarkers()[0]->id = 4; },
       "The markers do not have consecutive ids in the problem definition."},
      {"ArtificialPointsWithAGap", [](BhProblemDef& d) { d.artificialMarkers()[0]->secondId = 7; },
       "The markers do not have consecutive ids in the problem definition."},
      {"OneFixMarkerOnTheWorld",
       [](BhProblemDef& d) { d.fixMarkers()[0]->bodyName = "ReferenceSystemZero"; },
       "Fix marker (3) references a body (ReferenceSystemZero) that does not exist in the "
       "problem definition."},
      {"TwoFixMarkersOnMissingBodies",
       [](BhProblemDef& d) {
         setFix(d, {BhPDDFixMarker(3, 1.0f, "A"), BhPDDFixMarker(4, 1.0f, "B")});
         // The second fix marker takes id 4, so the double marker moves to 5 and the pair to 6 and
         // 7. Without this the numbering check would report first.
         d.doubleMarkers()[0]->id = 5;
         shiftArtificialMarkerIds(d.artificialMarkers(), 1);
       },
       "Fix markers (3,4) reference bodies (A,B) that does not exist in the problem "
       "definition."},
      {"OneRealMarkerOnAMissingBody",
       [](BhProblemDef& d) { d.realMarkers()[1]->bodyName = "knee"; },
       "Real marker 2 references a body (knee) that does not exist in the problem definition."},
      {"TwoRealMarkersOnMissingBodies",
       [](BhProblemDef& d) {
         d.realMarkers()[0]->bodyName = "knee";
         d.realMarkers()[1]->bodyName = "foot";
       },
       "Real markers 1, 2 reference bodies that does not exist in the problem definition."},
      {"GlobalDirectionMarkerOnAMissingBody",
       [](BhProblemDef& d) {
         // Id 3 already belongs to the fix marker, yet the one message concerns the body name and
         // not the numbering.
         d.appendGlobalDirectionMarker(BhPDDGlobalDirectionMarker{3, 0, "knee"});
       },
       "Bad global direction marker body names."},
      {"OneDoubleMarkerOnAMissingBody",
       [](BhProblemDef& d) { d.doubleMarkers()[0]->bodyName = "knee"; },
       "Double marker 4 references a body that does not exist in the problem definition."},
      {"TwoDoubleMarkersOnMissingBodies",
       [](BhProblemDef& d) {
         setDouble(d, {BhPDDDoubleMarker(4, 1, 1.0f, "a"), BhPDDDoubleMarker(5, 1, 1.0f, "b")});
         d.artificialMarkers()[0]->id = 6;
         d.artificialMarkers()[0]->secondId = 7;
       },
       "Double markers 4, 5 reference bodies that does not exist in the problem definition."},
      {"OneArtificialMarkerOnAMissingBody",
       [](BhProblemDef& d) { d.artificialMarkers()[0]->secondBodyName = "knee"; },
       "Artificial marker (5) references a body (thigh,knee) that does not exist in the "
       "problem definition."},
      {"TwoArtificialMarkersOnMissingBodies",
       [](BhProblemDef& d) {
         d.artificialMarkers()[0]->bodyName = "knee";
         // Ids 7 and 8 continue after the first pair. The message lists the first id of each bad
         // pair with both its bodies, including the one that is accepted.
         d.appendArtificialMarker(BhPDDArtificialMarker(7, 8, 1.0f, "foot", "thigh"));
       },
       "Artificial markers (5,7) reference bodies (knee,ReferenceSystemZero),(foot,thigh) that "
       "does not exist in the problem definition."},
  };
}

class ProblemDefValidateTest : public ChainTest,
                               public testing::WithParamInterface<ValidateCase> {};

TEST_P(ProblemDefValidateTest, ReportsTheFirstFailingCheck) {
  BhProblemDef def = consistent();
  GetParam().change(def);
  // Copied after the change, so the comparison at the end shows that validate() itself modifies
  // nothing.
  const BhProblemDef before = def;
  EXPECT_FALSE(def.validate());
  EXPECT_EQ(messages(), std::vector<std::string>{GetParam().message});
  EXPECT_TRUE(def == before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProblemDefValidateTest, testing::ValuesIn(validateCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProblemDefCheckTest, DuplicateBodiesReportTheFirstInByteOrder) {
  BhProblemDef def;
  def.addBody("b", "ReferenceSystemZero", 1);
  def.addBody("a", "ReferenceSystemZero", 2);
  def.addBody("b", "ReferenceSystemZero", 3);
  def.addBody("a", "ReferenceSystemZero", 4);
  // b is the first name to repeat in list order, but a sorts lower and is the one handed back.
  BtStr duplicate;
  EXPECT_FALSE(def.bodyNamesUnique(&duplicate));
  EXPECT_EQ(duplicate, "a");
}

TEST_F(ProblemDefCheckTest, ArtificialPointsAreSortedBeforeTheyAreCounted) {
  BhProblemDef def;
  def.addBody("a", "ReferenceSystemZero", 1);
  for (int id = 1; id <= 8; ++id) def.appendRealMarker(BhPDDRealMarker(id, 0, 1.0f, "a"));
  // The pairs are stored out of order. Sorted, their points run 9, 10, 11, 12 after real marker 8;
  // in list order 11 would follow 8 and fail.
  def.appendArtificialMarker(BhPDDArtificialMarker(11, 12, 1.0f, "a", "a"));
  def.appendArtificialMarker(BhPDDArtificialMarker(9, 10, 1.0f, "a", "a"));
  EXPECT_TRUE(def.artificialMarkerIdsConsecutive());
  EXPECT_TRUE(def.validate());
  // The first pair becomes 11, 11, so the sorted points 9, 10, 11, 11 repeat an id.
  def.artificialMarkers()[0]->secondId = 11;
  EXPECT_FALSE(def.artificialMarkerIdsConsecutive());
}

TEST_F(ProblemDefCheckTest, NumberingRulesPerKind) {
  BhProblemDef def;
  def.addBody("a", "ReferenceSystemZero", 1);
  // Without real markers fix markers continue after 0 and double markers after
  // the last fix marker.
  setFix(def, {BhPDDFixMarker(1, 1.0f, "a"), BhPDDFixMarker(2, 1.0f, "a")});
  setDouble(def, {BhPDDDoubleMarker(3, 0, 1.0f, "a")});
  EXPECT_TRUE(def.markerIdsStartAtOne());
  EXPECT_TRUE(def.markerIdsConsecutive());
  EXPECT_TRUE(def.firstFixMarkerIsOne());
  EXPECT_FALSE(def.firstDoubleMarkerIsOne());
  def.clearFixMarkers();
  EXPECT_FALSE(def.doubleMarkerIdsConsecutive());  // now after 0
  def.doubleMarkers()[0]->id = 1;
  EXPECT_TRUE(def.doubleMarkerIdsConsecutive());
  // There are no variables here, and an empty list satisfies both checks.
  EXPECT_TRUE(def.sysVarIdsStartAtOne());
  EXPECT_TRUE(def.sysVarIdsConsecutive());

  BhProblemDef pairs;
  // The lower point counts, whichever comes first: 2 and 1 start at one, 2 and 3 do not.
  pairs.appendArtificialMarker(BhPDDArtificialMarker(2, 1, 1.0f, "a", "a"));
  EXPECT_TRUE(pairs.artificialMarkersStartAtOne());
  pairs.artificialMarkers()[0]->secondId = 3;
  EXPECT_FALSE(pairs.artificialMarkersStartAtOne());
}

TEST_F(ProblemDefCheckTest, SecondPointsMustNotBeOtherMarkers) {
  BhProblemDef def = consistent();
  EXPECT_TRUE(def.artificialSecondPointsDistinct());
  def.artificialMarkers()[0]->secondId = 3;
  EXPECT_FALSE(def.artificialSecondPointsDistinct());
}

TEST_F(ProblemDefCheckTest, UnknownBodyCollectors) {
  BhProblemDef def = consistent();
  def.fixMarkers()[0]->bodyName = "ReferenceSystemZero";
  def.realMarkers()[0]->bodyName = "nowhere";
  // Real marker 2 also stands on ReferenceSystemZero but is left out of the real list, while the
  // fix marker on that name counts as unknown.
  EXPECT_EQ(def.fixMarkersOnUnknownBodies().count(), 1);
  ASSERT_EQ(def.realMarkersOnUnknownBodies().count(), 1);
  EXPECT_EQ(def.realMarkersOnUnknownBodies()[0]->id, 1);
  EXPECT_EQ(def.doubleMarkersOnUnknownBodies().count(), 0);
  EXPECT_EQ(def.artificialMarkersOnUnknownBodies().count(), 0);
}

TEST_F(ProblemDefCheckTest, RealMarkerCheckStopsAtTheFirstBadMarker) {
  BhProblemDef def = consistent();
  EXPECT_TRUE(def.checkRealMarkers());
  def.realMarkers()[0]->id = 0;
  def.realMarkers()[0]->bodyName = "knee";
  // This marker is not reported: the check finishes both faults of the first bad marker, id 0 and
  // body knee, and then stops.
  def.realMarkers()[1]->id = -4;
  ErrorChain chain;
  EXPECT_FALSE(def.checkRealMarkers(&chain));
  ASSERT_NE(chain.head(), nullptr);
  EXPECT_STREQ(chain.head()->text().c_str(), "Invalid marker ID: 0");
  ASSERT_NE(chain.head()->next(), nullptr);
  EXPECT_STREQ(chain.head()->next()->text().c_str(),
               "Marker 0 is on body knee which does not exist.");
  EXPECT_EQ(chain.head()->next()->next(), nullptr);
  EXPECT_TRUE(messages().empty());  // the given chain, not the global one
}

}  // namespace

}  // namespace bh_problem_def_check_test
