/*
 * GoogleTest cases that pin how BhProblemDef, a model of bodies, markers, system variables and
 * includes, is copied, compared, searched, edited and renumbered. Bodies refer to their parents by
 * name and markers to bodies by name, while mappings refer to system variables by id, so most
 * edits are checked for what they do to those references. The body and marker tests mostly start
 * from the model built by tree(), whose ids and body order the expected lists depend on; the
 * system variable tests build small models of their own. No state is shared between tests, so they
 * can run in any order.
 */
#include "formats/model/bh_problem_def.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model_test_support.h"

namespace bh_problem_def_test {

namespace {

using model_test::toVector;

// Names come back in body order, so a comparison also checks the order. A null entry becomes
// "<null>" and shows up as a mismatch instead of crashing the test.
std::vector<std::string> bodyNames(const BhProblemDef& def) {
  std::vector<std::string> names;
  for (const BhPDDBodyMap* body : def.bodies())
    names.push_back(body ? body->name.c_str() : "<null>");
  return names;
}

// Works for anything with an id field, system variables included. Entries are dereferenced
// unchecked, so the array must hold no null pointers.
template <class Marker>
std::vector<int> ids(const BtArray<Marker*>& markers) {
  std::vector<int> result;
  for (const Marker* marker : markers) result.push_back(marker->id);
  return result;
}

BtDArray<int> intArray(std::initializer_list<int> values) {
  BtDArray<int> array;
  for (int v : values) array.append(v);
  return array;
}

BtDArray<BtStr> nameArray(std::initializer_list<const char*> values) {
  BtDArray<BtStr> array;
  for (const char* v : values) array.append(BtStr(v));
  return array;
}

// pelvis -> spine -> head, pelvis -> thigh; markers on each body and an
// artificial pair between head and thigh.
BhProblemDef tree() {
  // Body indexes used by the tests follow the order of these calls: pelvis 0, spine 1, thigh 2,
  // head 3, arm 4. Marker ids run on across the kinds: real 1 to 3, fix 4 and 5, then the pairs
  // (6,7) from arm to thigh and (8,9) with both points on arm.
  BhProblemDef def;
  def.addBody("pelvis", "ReferenceSystemZero", 1);
  def.addBody("spine", "pelvis", 2);
  def.addBody("thigh", "pelvis", 3);
  def.addBody("head", "spine", 4);
  def.addBody("arm", "ReferenceSystemZero", 5);
  def.appendRealMarker(BhPDDRealMarker(1, 0, 1.0f, "pelvis"));
  def.appendRealMarker(BhPDDRealMarker(2, 0, 1.0f, "head"));
  def.appendRealMarker(BhPDDRealMarker(3, 0, 1.0f, "arm"));
  BtDArray<BhPDDFixMarker*> fix;
  BhPDDFixMarker onSpine(4, 1.0f, "spine");
  BhPDDFixMarker onArm(5, 1.0f, "arm");
  fix.append(&onSpine);
  fix.append(&onArm);
  // The returned model outlives onSpine and onArm, so the tests rely on setFixMarkers copying the
  // markers rather than keeping these pointers.
  def.setFixMarkers(fix);
  def.appendArtificialMarker(BhPDDArtificialMarker(6, 7, 1.0f, "arm", "thigh"));
  def.appendArtificialMarker(BhPDDArtificialMarker(8, 9, 1.0f, "arm", "arm"));
  return def;
}

TEST(ProblemDefModelTest, MarkerClassesAnswerOnlyForTheirOwnKind) {
  const BhPDDFixMarker fix;
  const BhPDDRealMarker real;
  const BhPDDDoubleMarker twin;
  const BhPDDArtificialMarker artificial;
  const BhPDDFixMarker* markers[] = {&fix, &real, &twin, &artificial};
  // The index doubles as the expected kind. All four are asked through a BhPDDFixMarker pointer,
  // so a derived class that kept the base answer would wrongly report itself as a fix marker.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(markers[i]->isFixMarker(), i == 0);
    EXPECT_EQ(markers[i]->isRealMarker(), i == 1);
    EXPECT_EQ(markers[i]->isDoubleMarker(), i == 2);
    EXPECT_EQ(markers[i]->isArtificialMarker(), i == 3);
  }
}

TEST(ProblemDefModelTest, AddBodyGivesTheDefaultOrderAndEmptyMappings) {
  BhProblemDef def;
  const BhPDDBodyMap& body = def.addBody("hip", "ReferenceSystemZero", 3);
  EXPECT_EQ(toVector(body.order), (std::vector<int>{1, 2, 3, 6, 5, 4}));
  ASSERT_EQ(body.mappings.count(), 6);
  for (const BhVarMapping& mapping : body.mappings) {
    EXPECT_EQ(mapping.id, 0);
    EXPECT_EQ(mapping.constant, 0.0f);
  }
  // A default-constructed body has id -1 and six zeros as its order, so the 1, 2, 3, 6, 5, 4 above
  // comes from addBody.
  EXPECT_EQ(BhPDDBodyMap().id, -1);
  EXPECT_EQ(toVector(BhPDDBodyMap().order), (std::vector<int>(6, 0)));
}

TEST(ProblemDefModelTest, AssignmentDropsGlobalDirectionMarkersYetStaysEqual) {
  BhProblemDef def = tree();
  def.appendGlobalDirectionMarker(BhPDDGlobalDirectionMarker{10, 7, "arm"});
  def.addInclude("/x.pdf", "_a", 1, 2);
  BhProblemDef copy;
  copy = def;
  // def still holds one global direction marker here and copy holds none, so the equality below
  // shows that operator== leaves these markers out.
  EXPECT_EQ(copy.globalDirectionMarkers().count(), 0);
  EXPECT_TRUE(copy == def);
  EXPECT_EQ(copy.includes().count(), 1);
  copy = copy;  // self-assignment keeps everything
  EXPECT_TRUE(copy == def);
  // Equality ignores global direction markers, so this check does not tell whether the copy
  // constructor keeps them.
  const BhProblemDef constructed(def);
  EXPECT_TRUE(constructed == def);
}

TEST(ProblemDefModelTest, EqualityComparesEveryFieldExactly) {
  const BhProblemDef base = tree();
  BhProblemDef changed = base;
  // The next float above 1.0f is the smallest possible change, so a comparison with any tolerance
  // would fail here.
  changed.realMarkers()[1]->weight = std::nextafter(1.0f, 2.0f);
  EXPECT_FALSE(changed == base);
  // Assigning base again undoes the previous change, so each check sees one difference at a time.
  changed = base;
  changed.artificialMarkers()[0]->secondBodyName = "head";
  EXPECT_FALSE(changed == base);
  changed = base;
  changed.bodies()[2]->mappings[3].id = 1;
  EXPECT_FALSE(changed == base);
  changed = base;
  changed.addInclude("/x.pdf", "", 0, -1);
  EXPECT_FALSE(changed == base);

  BhProblemDef nan = base;
  nan.realMarkers()[0]->weight = std::numeric_limits<float>::quiet_NaN();
  const BhProblemDef nanCopy(nan);
  EXPECT_FALSE(nan == nanCopy);  // a NaN weight never matches
  // The same NaN weight is present on both sides, so equality here needs an identity check ahead
  // of the field comparison.
  EXPECT_TRUE(nan == nan);       // but an object equals itself

  BhPDDBodyMap a;
  BhPDDBodyMap b;
  b.name = "";
  EXPECT_TRUE(a != b);  // a null name differs from an empty one
}

TEST(ProblemDefModelTest, MappingEqualityLooksAtConstantsOnlyForNegativeIds) {
  BhVarMapping a;
  BhVarMapping b;
  a.id = b.id = 3;
  a.constant = 1.0f;
  // With id 3 the constants 1.0 and the default differ but are not compared; the same pair under
  // id -1 is unequal.
  EXPECT_TRUE(a == b);
  a.id = b.id = -1;
  EXPECT_FALSE(a == b);
  // The constants now agree, so the term added to a is the one remaining difference.
  b.constant = 1.0f;
  a.appendTerm(2, 0.5f);
  EXPECT_FALSE(a == b);
  b.appendTerm(2, 0.5f);
  EXPECT_TRUE(a == b);
  const BhVarMapping copy = a;
  EXPECT_TRUE(copy == a);
}

TEST(ProblemDefModelTest, LookupsCompareNamesAndIdsExactly) {
  const BhProblemDef def = tree();
  EXPECT_NE(def.findBody("spine"), nullptr);
  EXPECT_EQ(def.findBody("Spine"), nullptr);
  EXPECT_FALSE(def.hasBody("HEAD"));
  bool notFound = false;
  // The result is a position in the body array, not a body id: thigh has id 3 but index 2. A miss
  // gives -1 and sets the flag.
  EXPECT_EQ(def.bodyIndex("thigh", &notFound), 2);
  EXPECT_FALSE(notFound);
  EXPECT_EQ(def.bodyIndex("knee", &notFound), -1);
  EXPECT_TRUE(notFound);
  EXPECT_EQ(def.bodyById(4)->name, "head");
  EXPECT_EQ(def.realMarkerIndex(3), 2);
  EXPECT_EQ(def.artificialMarkerIndex(7), -1);  // only first points are ids
  EXPECT_EQ(def.artificialMarkerById(8)->secondId, 9);
  EXPECT_TRUE(def.hasFixMarker(5));
  EXPECT_FALSE(def.hasDoubleMarker(5));
  EXPECT_EQ(def.maxBodyId(), 5);
  EXPECT_EQ(def.maxMarkerId(), 9);  // the second point of the last pair
  EXPECT_EQ(def.markerCount(), 3 + 2 + 2 * 2);
  EXPECT_EQ(toVector(def.artificialPointsOnBody("thigh")), (std::vector<int>{7}));
  // The pair (8,9) lies on arm with both points but contributes 8 alone; the second id is reported
  // when just the second point is on the body, as with 7 on thigh.
  EXPECT_EQ(toVector(def.artificialPointsOnBody("arm")), (std::vector<int>{6, 8}));
  EXPECT_EQ(def.realMarkersOnBody("head").count(), 1);
  EXPECT_EQ(BhProblemDef().maxMarkerId(), 0);
  EXPECT_TRUE(BhProblemDef().isEmpty());
}

TEST(ProblemDefModelTest, DuplicateNamesAreListedOncePerLaterNamesake) {
  BhProblemDef def;
  def.addBody("b", "ReferenceSystemZero", 1);
  def.addBody("a", "ReferenceSystemZero", 2);
  def.addBody("b", "ReferenceSystemZero", 3);
  def.addBody("b", "ReferenceSystemZero", 4);
  def.addBody("a", "ReferenceSystemZero", 5);
  const BtDArray<BtStr> names = def.duplicateBodyNames();
  std::vector<std::string> listed;
  for (const BtStr& name : names) listed.push_back(name.c_str());
  // One entry per body that still has a namesake after it, in body order: the first b, the first a
  // and the second b qualify, while the last b and last a do not. Listing the later namesakes
  // themselves would give b, b, a.
  EXPECT_EQ(listed, (std::vector<std::string>{"b", "a", "b"}));
}

TEST(ProblemDefModelTest, SystemVariableReferences) {
  BhProblemDef def;
  BtDArray<BhPDDSysVar> vars;
  for (int id = 1; id <= 6; ++id) vars.append(BhPDDSysVar{id, BtStr("v") + bhIntText(id)});
  def.appendSysVars(vars);
  BhPDDBodyMap& body = def.addBody("hip", "ReferenceSystemZero", 1);
  body.setDirectMapping(0, 2);
  BhVarMapping combination;
  // A combination's id is minus its term count minus one, so two terms give -3.
  combination.id = -3;
  combination.appendTerm(5, 1.0f);
  combination.appendTerm(9, 1.0f);  // beyond every variable: ignored by the table
  body.setMapping(1, combination);
  body.typeOneVar = 1;  // counted only with type flag 1
  body.typeTwoVar = 3;
  body.type = 2;
  // The two queries differ on purpose over variable 1: usedSysVarIds lists typeOneVar whatever the
  // type is, whereas the unreferenced list counts it as unused because type is 2. Variable 3
  // counts as referenced through typeTwoVar.
  EXPECT_EQ(toVector(body.usedSysVarIds()), (std::vector<int>{1, 2, 3, 5, 9}));
  EXPECT_EQ(toVector(def.unreferencedSysVarIds()), (std::vector<int>{1, 4, 6}));
  EXPECT_TRUE(def.hasUnreferencedSysVars());
  EXPECT_TRUE(def.anyBodyUsesSysVar(5));
  EXPECT_FALSE(def.anyBodyUsesSysVar(4));
  EXPECT_TRUE(def.usesConstantMappings());
  EXPECT_EQ(def.sysVarByDescription("v4")->id, 4);
  EXPECT_EQ(def.maxSysVarId(), 6);
}

TEST(ProblemDefModelTest, RemovingVariablesUpdatesMappingsButNotTypeVariables) {
  BhProblemDef def;
  BtDArray<BhPDDSysVar> vars;
  for (int id = 1; id <= 4; ++id) vars.append(BhPDDSysVar{id, BtStr("v") + bhIntText(id)});
  def.appendSysVars(vars);
  BhPDDBodyMap& body = def.addBody("hip", "ReferenceSystemZero", 1);
  body.type = 1;
  body.typeOneVar = 2;
  body.setDirectMapping(0, 2);
  body.setDirectMapping(1, 3);
  BhVarMapping combination;
  combination.id = -3;
  combination.constant = 0.5f;
  combination.appendTerm(2, 1.0f);
  combination.appendTerm(4, -1.0f);
  body.setMapping(2, combination);

  def.removeSysVars(intArray({2}));
  // Removal leaves a gap instead of renumbering, so the mapping to variable 3 stays valid as it
  // is.
  EXPECT_EQ(ids(def.sysVars()), (std::vector<int>{1, 3, 4}));
  const BhPDDBodyMap& after = *def.bodies()[0];
  EXPECT_EQ(after.mappings[0].id, 0);
  EXPECT_EQ(after.mappings[1].id, 3);
  // The type variable keeps naming the removed id 2; code that calls removeSysVars has to deal
  // with that itself.
  EXPECT_EQ(after.typeOneVar, 2);
  // The remaining term keeps the mapping readable once written: its id
  // announces one term.
  EXPECT_EQ(after.mappings[2].terms.count(), 1);
  EXPECT_EQ(after.mappings[2].id, -2);
  EXPECT_EQ(after.mappings[2].constant, 0.5f);
}

TEST(ProblemDefModelTest, RenumberingVariablesFollowsArrayOrder) {
  BhProblemDef def;
  BtDArray<BhPDDSysVar> vars;
  vars.append(BhPDDSysVar{5, "a"});
  vars.append(BhPDDSysVar{2, "b"});
  def.appendSysVars(vars);
  BhPDDBodyMap& body = def.addBody("hip", "ReferenceSystemZero", 1);
  body.setDirectMapping(0, 2);
  BhVarMapping combination;
  combination.id = -2;
  combination.appendTerm(5, 1.0f);
  body.setMapping(1, combination);
  body.typeTwoVar = 7;  // beyond the map: unchanged
  const BtDArray<int> map = def.renumberSysVars();
  // The map is indexed by old id minus one and holds the new id, with 0 for ids no variable had.
  // Variable 5 came first in the array, so map[4] is 1; variable 2 came second, so map[1] is 2.
  EXPECT_EQ(toVector(map), (std::vector<int>{0, 2, 0, 0, 1}));
  EXPECT_EQ(ids(def.sysVars()), (std::vector<int>{1, 2}));
  EXPECT_EQ(def.bodies()[0]->mappings[0].id, 2);
  int termVar = 0;
  def.bodies()[0]->mappings[1].terms.forEach(
      [&termVar](const BhVarMapping::Term& term) { termVar = term.sysVar; });
  EXPECT_EQ(termVar, 1);
  EXPECT_EQ(def.bodies()[0]->typeTwoVar, 7);
}

TEST(ProblemDefModelTest, RemovingARootRemovesItsTreeAndItsMarkers) {
  BhProblemDef def = tree();
  def.removeBody("pelvis");
  EXPECT_EQ(bodyNames(def), (std::vector<std::string>{"arm"}));
  // Markers 1 and 2 go with pelvis and head, though head is two levels below the removed body. Arm
  // survives because it hangs on ReferenceSystemZero.
  EXPECT_EQ(ids(def.realMarkers()), (std::vector<int>{3}));
  EXPECT_EQ(ids(def.fixMarkers()), (std::vector<int>{5}));
  EXPECT_EQ(ids(def.artificialMarkers()), (std::vector<int>{8}));  // (6,7) touched thigh
}

TEST(ProblemDefModelTest, RemovingABodyOnAParentCycleEnds) {
  BhProblemDef def;
  def.addBody("self", "self", 1);
  def.addBody("a", "b", 2);
  def.addBody("b", "a", 3);
  def.addBody("c", "b", 4);
  def.addBody("other", "ReferenceSystemZero", 5);
  def.removeBody("self");
  EXPECT_EQ(bodyNames(def), (std::vector<std::string>{"a", "b", "c", "other"}));
  // Following children by parent name leads from a to b, then to c and back to a, so the walk must
  // cope with bodies it has already met.
  def.removeBody("a");
  EXPECT_EQ(bodyNames(def), (std::vector<std::string>{"other"}));
  def.removeBody("missing");
  EXPECT_EQ(bodyNames(def), (std::vector<std::string>{"other"}));
}

TEST(ProblemDefModelTest, RemoveBodiesLeavesChildrenAndMarkers) {
  BhProblemDef def = tree();
  def.removeBodies(nameArray({"spine", "arm"}));
  // Unlike removeBody, this keeps head although its parent spine is gone, and marker 3 although
  // its body arm is gone. Callers are left with those names pointing at no body.
  EXPECT_EQ(bodyNames(def), (std::vector<std::string>{"pelvis", "thigh", "head"}));
  EXPECT_EQ(def.realMarkers().count(), 3);
}

TEST(ProblemDefModelTest, RenameMovesEveryReference) {
  BhProblemDef def = tree();
  def.renameBody("arm", "left_arm");
  EXPECT_EQ(def.bodies()[4]->name, "left_arm");
  EXPECT_EQ(def.realMarkers()[2]->bodyName, "left_arm");
  EXPECT_EQ(def.fixMarkers()[1]->bodyName, "left_arm");
  EXPECT_EQ(def.artificialMarkers()[1]->bodyName, "left_arm");
  EXPECT_EQ(def.artificialMarkers()[1]->secondBodyName, "left_arm");
  EXPECT_EQ(def.artificialMarkers()[0]->secondBodyName, "thigh");
  def.renameBody("pelvis", "hips");
  EXPECT_EQ(def.bodies()[1]->parent, "hips");
  const BhProblemDef before = def;
  def.renameBody("nobody", "x");
  EXPECT_TRUE(def == before);
  // Renaming through the body's own name field.
  def.renameBody(def.bodies()[0]->name, "root");
  // The old name came from the very field being overwritten. Children are matched against that
  // name, so spine would keep "hips" if it were lost before the parents were updated.
  EXPECT_EQ(def.bodies()[1]->parent, "root");
}

TEST(ProblemDefModelTest, InsertingARealMarkerRaisesEveryLaterId) {
  BhProblemDef def = tree();
  def.insertRealMarker(BhPDDRealMarker(2, 1, 0.5f, "spine"));
  // The old markers 2 and 3 become 3 and 4 to make room for the new 2, and the other kinds move up
  // by one as well, second points included.
  EXPECT_EQ(ids(def.realMarkers()), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(def.realMarkers()[1]->bodyName, "spine");
  EXPECT_EQ(ids(def.fixMarkers()), (std::vector<int>{5, 6}));
  EXPECT_EQ(def.artificialMarkers()[0]->secondId, 8);

  // No real marker has an id of 100 or more, so none of them moves, yet the fix and artificial ids
  // still rise by one despite being below 100.
  def.insertRealMarker(BhPDDRealMarker(100, 0, 1.0f, "arm"));
  EXPECT_EQ(ids(def.realMarkers()), (std::vector<int>{1, 2, 3, 4, 100}));
  EXPECT_EQ(ids(def.fixMarkers()), (std::vector<int>{6, 7}));
  EXPECT_EQ(ids(def.artificialMarkers()), (std::vector<int>{8, 10}));

  BhProblemDef extreme;
  // Signed overflow is undefined in C++, so raising this id needs wrapping arithmetic. The raised
  // marker ends up at index 1, behind the new one.
  extreme.appendRealMarker(BhPDDRealMarker(std::numeric_limits<int>::max(), 0, 1.0f, "a"));
  extreme.insertRealMarker(BhPDDRealMarker(1, 0, 1.0f, "a"));  // wraps, no overflow
  EXPECT_EQ(extreme.realMarkers()[1]->id, std::numeric_limits<int>::min());
}

TEST(ProblemDefModelTest, RemovingMarkers) {
  BhProblemDef def = tree();
  def.removeRealMarker(2);
  def.removeRealMarker(42);
  // Removing by id closes no gap, so 3 keeps its id, and the unknown id 42 changes nothing.
  EXPECT_EQ(ids(def.realMarkers()), (std::vector<int>{1, 3}));
  def.removeLastRealMarker();
  EXPECT_EQ(ids(def.realMarkers()), (std::vector<int>{1}));
  // One id list is matched against several marker kinds: 1 removes a real marker and 5 a fix
  // marker.
  def.removeMarkers(intArray({1, 5, 9}));  // 9 is only a second point
  EXPECT_TRUE(def.realMarkers().isEmpty());
  EXPECT_EQ(ids(def.fixMarkers()), (std::vector<int>{4}));
  EXPECT_EQ(ids(def.artificialMarkers()), (std::vector<int>{6, 8}));
  def.removeMarkers(intArray({8}));
  EXPECT_EQ(ids(def.artificialMarkers()), (std::vector<int>{6}));
}

TEST(ProblemDefModelTest, SettersCopyAndIncludesTakeSuffixes) {
  BhProblemDef def;
  BtDoubleLinkedList list;
  BhPDDSysVar a{1, "a"};
  BhPDDSysVar b{2, "b"};
  list.append(&a);
  list.append(&b);
  def.setSysVarsFromList(list);
  // Changing the source after the call shows that the model holds its own copy and not the pointer
  // from the list.
  a.description = "changed";
  EXPECT_EQ(def.sysVars()[0]->description, "a");
  EXPECT_EQ(def.sysVars().count(), 2);

  def.addInclude("/a.pdf", "_x", 0, -1);
  def.addInclude("/b.pdf", BtStr(), 0, -1);
  // The suffix is added behind what each include already has, so "_x" becomes "_x_y" and a
  // default-constructed suffix becomes "_y".
  def.appendIncludeSuffix("_y");
  std::vector<std::string> suffixes;
  def.includes().forEach([&suffixes](const BhProblemDef::Include& include) {
    suffixes.push_back(include.bodyNameSuffix.c_str());
  });
  EXPECT_EQ(suffixes, (std::vector<std::string>{"_x_y", "_y"}));
  def.clearIncludes();
  EXPECT_EQ(def.includes().count(), 0);

  BtDArray<BhPDDArtificialMarker*> pairs;
  BhPDDArtificialMarker pair(3, 4, 1.0f, "a", "b");
  pairs.append(&pair);
  // Shifts the pointed-to markers in place, and both points by the same amount, so a pair keeps
  // the distance between its ids.
  shiftArtificialMarkerIds(pairs, 10);
  EXPECT_EQ(pair.id, 13);
  EXPECT_EQ(pair.secondId, 14);
}

}  // namespace

}  // namespace bh_problem_def_test
