/*
 * Checks a problem definition for broken body references, repeated names and gaps in its
 * numbering, without changing it. Small helpers do the groundwork: a sorted list of body names
 * answers lookups, and templates walk any marker array to test or find ids. The partial checks
 * build on these and return a bool, or the list of offending markers. BhProblemDef::validate runs
 * most of them in a fixed order, turns the first failure into one message on the error chain and
 * stops. The order matters, because several numbering checks take their starting id from a kind
 * tested earlier.
 */
#include "formats/model/bh_problem_def_check.h"

#include <algorithm>

#include "toolkit/core/error_chain.h"

namespace {

// Has no leading space, so each message builder below ends its own part with one.
const char* const kMissingBodyEnding = "that does not exist in the problem definition.";

// The body names of a definition, sorted in byte order, for binary search.
class KnownBodies {
 public:
  // Copies of a name are kept side by side after sorting, which bodyNamesUnique relies on. Null
  // bodies and bodies with a null name are left out, so they can neither be found nor count as
  // duplicates.
  explicit KnownBodies(const BhProblemDef& def) {
    for (const BhPDDBodyMap* body : def.bodies()) {
      if (body != nullptr && !body->name.isNull()) names_.append(body->name);
    }
    // The ordering here must stay the same as the one given to binary_search in contains, or
    // lookups would miss names that are present.
    std::sort(names_.begin(), names_.end(), [](const BtStr& a, const BtStr& b) { return a < b; });
  }

  // Turns down kReferenceSystemZero before searching, so a body that happens to carry that name is
  // still not found here. Callers that accept the reference system use containsOrWorld.
  bool contains(const BtStr& name) const {
    if (name.isNull() || name == kReferenceSystemZero) return false;
    return std::binary_search(names_.begin(), names_.end(), name,
                              [](const BtStr& a, const BtStr& b) { return a < b; });
  }
  bool containsOrWorld(const BtStr& name) const {
    return name == kReferenceSystemZero || contains(name);
  }
  const BtDArray<BtStr>& sorted() const { return names_; }

 private:
  BtDArray<BtStr> names_;
};

// Ids are first ... first + n - 1 in array order.
template <class Marker>
bool idsRunFrom(const BtArray<Marker*>& markers, long long first) {
  // Counts in long long so that stepping past an id equal to the largest int does not overflow. An
  // empty array passes, and a null entry fails because it leaves a hole in the sequence.
  long long expected = first;
  for (const Marker* marker : markers) {
    if (marker == nullptr || marker->id != expected) return false;
    ++expected;
  }
  return true;
}

template <class Marker>
int lastId(const BtArray<Marker*>& markers) {
  // Walks backwards past null entries, so the result is the id of the last real entry. The 0 for
  // an array without one lets callers add 1 and begin numbering at 1.
  for (int i = markers.count() - 1; i >= 0; --i) {
    if (markers[i] != nullptr) return markers[i]->id;
  }
  return 0;
}

template <class Marker>
bool firstIdIsOne(const BtArray<Marker*>& markers) {
  // False for an empty array, so callers must decide first whether having no markers is
  // acceptable.
  return !markers.isEmpty() && markers[0] != nullptr && markers[0]->id == 1;
}

// The id of the last marker of the nearest non-empty kind, 0 when all are
// empty.
template <class... Arrays>
int lastIdOfNearest(const Arrays&... kinds) {
  int id = 0;
  bool found = false;
  // The fold below calls this in argument order, and found blocks every kind after the first
  // non-empty one. Callers must therefore list the nearest kind first: with no fix markers and
  // real ids 1 to 4, (fix, real) gives 4.
  const auto take = [&id, &found](const auto& markers) {
    if (!found && !markers.isEmpty()) {
      id = lastId(markers);
      found = true;
    }
  };
  (take(kinds), ...);
  return id;
}

template <class Item, class Text>
BtStr joined(const BtArray<Item>& items, const char* separator, Text text) {
  // The separator goes before every item but the first, so ids 3 and 5 with "," give "3,5" and an
  // empty array gives an empty text.
  BtStr result("");
  for (int i = 0; i < items.count(); ++i) {
    if (i > 0) result += separator;
    result += text(items[i]);
  }
  return result;
}

// Lets a null name be concatenated or compared like an ordinary text.
BtStr nameText(const BtStr& name) { return name.isNull() ? BtStr("") : name; }

}  // namespace

// --- Partial checks ----------------------------------------------------------------------

bool BhProblemDef::checkParents() const {
  // The names of all bodies are gathered first, so a parent may stand after its child in the
  // array.
  const KnownBodies known(*this);
  for (const BhPDDBodyMap* body : bodies_) {
    if (body == nullptr || body->parent == kReferenceSystemZero) continue;
    if (!known.contains(body->parent)) return false;
  }
  return true;
}

bool BhProblemDef::sysVarIdsStartAtOne() const {
  return sysVars_.isEmpty() || sysVars_[0] == nullptr || sysVars_[0]->id == 1;
}

bool BhProblemDef::sysVarIdsConsecutive() const {
  // Counting begins at the first variable's own id, so 5, 6, 7 passes here. Only together with
  // sysVarIdsStartAtOne does this prove 1, 2, 3.
  if (sysVars_.isEmpty() || sysVars_[0] == nullptr) return true;
  return idsRunFrom(sysVars_, sysVars_[0]->id);
}

bool BhProblemDef::sysVarDescriptionsUnique() const {
  BtDArray<BtStr> descriptions;
  for (const BhPDDSysVar* var : sysVars_) {
    // Null descriptions all become the same text, so two variables without a description count as
    // a duplicate.
    if (var != nullptr) descriptions.append(nameText(var->description));
  }
  std::sort(descriptions.begin(), descriptions.end(),
            [](const BtStr& a, const BtStr& b) { return a < b; });
  for (int i = 1; i < descriptions.count(); ++i) {
    if (descriptions[i] == descriptions[i - 1]) return false;
  }
  return true;
}

bool BhProblemDef::bodyNamesUnique(BtStr* duplicate) const {
  const KnownBodies known(*this);
  const BtDArray<BtStr>& names = known.sorted();
  // Sorting puts equal names next to each other, so comparing neighbours is enough. For b, a, b, a
  // the sorted list is a, a, b, b and "a" is reported. The output is written only when the result
  // is false, and may be null if the name is not wanted.
  for (int i = 1; i < names.count(); ++i) {
    if (names[i] == names[i - 1]) {
      if (duplicate != nullptr) *duplicate = names[i];
      return false;
    }
  }
  return true;
}

bool BhProblemDef::firstRealMarkerIsOne() const { return firstIdIsOne(realMarkers_); }
bool BhProblemDef::firstGlobalDirectionMarkerIsOne() const {
  return firstIdIsOne(globalDirectionMarkers_);
}
bool BhProblemDef::firstFixMarkerIsOne() const { return firstIdIsOne(fixMarkers_); }
bool BhProblemDef::firstDoubleMarkerIsOne() const { return firstIdIsOne(doubleMarkers_); }

bool BhProblemDef::artificialMarkersStartAtOne() const {
  for (const BhPDDArtificialMarker* marker : artificialMarkers_) {
    if (marker == nullptr) continue;
    // This test comes before the one for 1, so the pair (1, 0) fails. A pair such as (3, 4)
    // decides nothing and the search goes on, since the 1 may sit in a later pair and in either
    // position.
    if (marker->id < 1 || marker->secondId < 1) return false;
    if (marker->id == 1 || marker->secondId == 1) return true;
  }
  return false;
}

// Looks only at the first kind that has markers, because that kind has to carry id 1. Later kinds
// continue the numbering and are left to markerIdsConsecutive. The emptiness tests are needed
// since the helpers return false for an empty array; a definition with no markers passes.
bool BhProblemDef::markerIdsStartAtOne() const {
  if (!realMarkers_.isEmpty()) return firstRealMarkerIsOne();
  if (!globalDirectionMarkers_.isEmpty()) return firstGlobalDirectionMarkerIsOne();
  if (!fixMarkers_.isEmpty()) return firstFixMarkerIsOne();
  if (!doubleMarkers_.isEmpty()) return firstDoubleMarkerIsOne();
  if (!artificialMarkers_.isEmpty()) return artificialMarkersStartAtOne();
  return true;
}

bool BhProblemDef::realMarkerIdsConsecutive() const { return idsRunFrom(realMarkers_, 1); }

bool BhProblemDef::globalDirectionMarkerIdsConsecutive() const {
  // Uses the number of real markers, not their last id. The two agree once
  // realMarkerIdsConsecutive has passed: three real markers have ids 1 to 3, so this kind starts
  // at 4.
  return idsRunFrom(globalDirectionMarkers_, static_cast<long long>(realMarkers_.count()) + 1);
}

bool BhProblemDef::fixMarkerIdsConsecutive() const {
  // Widened before adding 1, so a last id at the int limit cannot overflow.
  return idsRunFrom(fixMarkers_, static_cast<long long>(lastId(realMarkers_)) + 1);
}

bool BhProblemDef::doubleMarkerIdsConsecutive() const {
  return idsRunFrom(doubleMarkers_,
                    static_cast<long long>(lastIdOfNearest(fixMarkers_, realMarkers_)) + 1);
}

bool BhProblemDef::artificialMarkerIdsConsecutive() const {
  // Both points of a pair draw from one number range, and pairs need not be in order. After a last
  // double id of 4, the pairs (5, 7) and (6, 8) sort to 5, 6, 7, 8 and pass. A repeated id fails,
  // because the expected value has already moved on.
  BtDArray<int> points;
  for (const BhPDDArtificialMarker* marker : artificialMarkers_) {
    if (marker == nullptr) continue;
    points.append(marker->id);
    points.append(marker->secondId);
  }
  std::sort(points.begin(), points.end());
  long long expected = static_cast<long long>(lastIdOfNearest(
                           doubleMarkers_, fixMarkers_, globalDirectionMarkers_, realMarkers_)) +
                       1;
  for (const int point : points) {
    if (point != expected) return false;
    ++expected;
  }
  return true;
}

bool BhProblemDef::markerIdsConsecutive() const {
  // Real markers are tested first because the starting ids of the later kinds are derived from
  // them.
  return realMarkerIdsConsecutive() && globalDirectionMarkerIdsConsecutive() &&
         fixMarkerIdsConsecutive() && doubleMarkerIdsConsecutive() &&
         artificialMarkerIdsConsecutive();
}

bool BhProblemDef::artificialSecondPointsDistinct() const {
  for (const BhPDDArtificialMarker* marker : artificialMarkers_) {
    if (marker == nullptr) continue;
    // Only the second point is looked up, and a match in any of these three kinds is enough to
    // fail.
    if (hasRealMarker(marker->secondId) || hasFixMarker(marker->secondId) ||
        hasDoubleMarker(marker->secondId)) {
      return false;
    }
  }
  return true;
}

// --- Markers on unacceptable bodies ------------------------------------------------------------

BtDArray<const BhPDDFixMarker*> BhProblemDef::fixMarkersOnUnknownBodies() const {
  // The result holds the definition's own marker pointers in array order, not copies, so it must
  // not be used after those markers are gone. The other functions of this group work the same way
  // and differ in which bodies they accept.
  const KnownBodies known(*this);
  BtDArray<const BhPDDFixMarker*> found;
  for (const BhPDDFixMarker* marker : fixMarkers_) {
    if (marker != nullptr && !known.contains(marker->bodyName)) found.append(marker);
  }
  return found;
}

BtDArray<const BhPDDRealMarker*> BhProblemDef::realMarkersOnUnknownBodies() const {
  const KnownBodies known(*this);
  BtDArray<const BhPDDRealMarker*> found;
  for (const BhPDDRealMarker* marker : realMarkers_) {
    if (marker != nullptr && !known.containsOrWorld(marker->bodyName)) found.append(marker);
  }
  return found;
}

BtDArray<const BhPDDGlobalDirectionMarker*> BhProblemDef::globalDirectionMarkersOnUnknownBodies()
    const {
  const KnownBodies known(*this);
  BtDArray<const BhPDDGlobalDirectionMarker*> found;
  for (const BhPDDGlobalDirectionMarker* marker : globalDirectionMarkers_) {
    if (marker != nullptr && !known.contains(marker->bodyName)) found.append(marker);
  }
  return found;
}

BtDArray<const BhPDDDoubleMarker*> BhProblemDef::doubleMarkersOnUnknownBodies() const {
  const KnownBodies known(*this);
  BtDArray<const BhPDDDoubleMarker*> found;
  for (const BhPDDDoubleMarker* marker : doubleMarkers_) {
    if (marker != nullptr && !known.contains(marker->bodyName)) found.append(marker);
  }
  return found;
}

BtDArray<const BhPDDArtificialMarker*> BhProblemDef::artificialMarkersOnUnknownBodies() const {
  const KnownBodies known(*this);
  BtDArray<const BhPDDArtificialMarker*> found;
  for (const BhPDDArtificialMarker* marker : artificialMarkers_) {
    if (marker == nullptr) continue;
    // One unacceptable body is enough to list the pair, and it is listed once even if both are.
    if (!known.containsOrWorld(marker->bodyName) ||
        !known.containsOrWorld(marker->secondBodyName)) {
      found.append(marker);
    }
  }
  return found;
}

// --- Validation ----------------------------------------------------------------------------

namespace {

// Needs at least one marker, since the singular form reads markers[0]. A marker 3 on body arm
// gives "Fix marker (3) references a body (arm) that does not exist in the problem definition."
BtStr fixMarkerMessage(const BtDArray<const BhPDDFixMarker*>& markers) {
  const bool several = markers.count() > 1;
  // Starting from a BtStr makes each + a string concatenation; two plain literals could not be
  // added.
  BtStr message = BtStr("Fix marker") + (several ? "s " : " ") + "(" +
                  joined(markers, ",", [](const BhPDDFixMarker* m) { return bhIntText(m->id); }) +
                  ")";
  if (several) {
    message += BtStr(" reference bodies (") +
               joined(markers, ",", [](const BhPDDFixMarker* m) { return nameText(m->bodyName); }) +
               ") ";
  } else {
    message += BtStr(" references a body (") + nameText(markers[0]->bodyName) + ") ";
  }
  return message + kMissingBodyEnding;
}

BtStr realMarkerMessage(const BtDArray<const BhPDDRealMarker*>& markers) {
  const bool several = markers.count() > 1;
  BtStr message = BtStr("Real marker") + (several ? "s " : " ") +
                  joined(markers, ", ", [](const BhPDDRealMarker* m) { return bhIntText(m->id); });
  // With several markers only their ids are listed; the body name appears only for a single one.
  if (several) {
    message += " reference bodies ";
  } else {
    message += BtStr(" references a body (") + nameText(markers[0]->bodyName) + ") ";
  }
  return message + kMissingBodyEnding;
}

BtStr doubleMarkerMessage(const BtDArray<const BhPDDDoubleMarker*>& markers) {
  const bool several = markers.count() > 1;
  return BtStr("Double marker") + (several ? "s " : " ") +
         joined(markers, ", ", [](const BhPDDDoubleMarker* m) { return bhIntText(m->id); }) +
         (several ? " reference bodies " : " references a body ") + kMissingBodyEnding;
}

BtStr artificialMarkerMessage(const BtDArray<const BhPDDArtificialMarker*>& markers) {
  const bool several = markers.count() > 1;
  // Shows both bodies of the pair, as the message does not tell which of them is unknown. Of the
  // ids, only the first point's is printed.
  const auto bodies = [](const BhPDDArtificialMarker* m) {
    return BtStr("(") + nameText(m->bodyName) + "," + nameText(m->secondBodyName) + ")";
  };
  BtStr message =
      BtStr("Artificial marker") + (several ? "s " : " ") + "(" +
      joined(markers, ",", [](const BhPDDArtificialMarker* m) { return bhIntText(m->id); }) + ")";
  if (several) {
    message += BtStr(" reference bodies ") + joined(markers, ",", bodies) + " ";
  } else {
    message += BtStr(" references a body ") + bodies(markers[0]) + " ";
  }
  return message + kMissingBodyEnding;
}

}  // namespace

bool BhProblemDef::validate(ErrorChain* chain) const {
  // Repeats the test of checkParents instead of calling it, because the message has to name the
  // parent and the body.
  const KnownBodies known(*this);
  for (const BhPDDBodyMap* body : bodies_) {
    if (body == nullptr || body->parent == kReferenceSystemZero) continue;
    if (!known.contains(body->parent)) {
      pushError(chain, BtStr("The parent (") + nameText(body->parent) + ") of body '" +
                           nameText(body->name) + "' does not exist.");
      return false;
    }
  }
  // Tested before the sequence, which by itself would accept any starting id.
  if (!sysVarIdsStartAtOne()) {
    pushError(chain, "The system variables do not start at 1 in the problem definition.");
    return false;
  }
  if (!sysVarIdsConsecutive()) {
    pushError(chain,
              "The system variables are not consecutively numbered in the problem definition.");
    return false;
  }
  if (!sysVarDescriptionsUnique()) {
    pushError(chain, "The system variables do not have unique names in the problem definition.");
    return false;
  }
  // Filled only when the check below fails, which is the only case where it is read.
  BtStr duplicate;
  if (!bodyNamesUnique(&duplicate)) {
    pushError(chain,
              BtStr("Body ") + duplicate + " occurs more than once in the problem definition.");
    return false;
  }
  // A wrong start would also fail the next check, so this one goes first to give the more exact
  // message: real ids 2, 3 are reported as not starting at 1.
  if (!markerIdsStartAtOne()) {
    pushError(chain, "The marker ids do not start at 1 in the problem definition.");
    return false;
  }
  if (!markerIdsConsecutive()) {
    pushError(chain, "The markers do not have consecutive ids in the problem definition.");
    return false;
  }
  // The list is kept because the message is built from it, and the emptiness test guarantees the
  // builder the one entry it needs.
  const BtDArray<const BhPDDFixMarker*> badFix = fixMarkersOnUnknownBodies();
  if (!badFix.isEmpty()) {
    pushError(chain, fixMarkerMessage(badFix));
    return false;
  }
  const BtDArray<const BhPDDRealMarker*> badReal = realMarkersOnUnknownBodies();
  if (!badReal.isEmpty()) {
    pushError(chain, realMarkerMessage(badReal));
    return false;
  }
  // The message is fixed text, so only the emptiness of the list matters here.
  if (!globalDirectionMarkersOnUnknownBodies().isEmpty()) {
    pushError(chain, "Bad global direction marker body names.");
    return false;
  }
  const BtDArray<const BhPDDDoubleMarker*> badDouble = doubleMarkersOnUnknownBodies();
  if (!badDouble.isEmpty()) {
    pushError(chain, doubleMarkerMessage(badDouble));
    return false;
  }
  const BtDArray<const BhPDDArtificialMarker*> badArtificial = artificialMarkersOnUnknownBodies();
  if (!badArtificial.isEmpty()) {
    pushError(chain, artificialMarkerMessage(badArtificial));
    return false;
  }
  return true;
}

bool BhProblemDef::checkRealMarkers(ErrorChain* chain) const {
  const KnownBodies known(*this);
  for (const BhPDDRealMarker* marker : realMarkers_) {
    if (marker == nullptr) continue;
    // Delays the return until both tests have run, so a marker with id 0 on an unknown body pushes
    // two messages. Markers after the first bad one are not examined. Gaps and repeated ids are
    // not looked for here.
    bool failed = false;
    if (!known.containsOrWorld(marker->bodyName)) {
      pushError(chain, BtStr("Marker ") + bhIntText(marker->id) + " is on body " +
                           nameText(marker->bodyName) + " which does not exist.");
      failed = true;
    }
    if (marker->id < 1) {
      pushError(chain, BtStr("Invalid marker ID: ") + bhIntText(marker->id));
      failed = true;
    }
    if (failed) return false;
  }
  return true;
}
