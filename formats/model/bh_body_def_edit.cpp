/*
 * Compares, queries, edits and checks the bodies and markers of a body definition. The marker
 * kinds sit in separate owned arrays, and the helpers in the unnamed namespace work on one array
 * at a time, so the members mostly apply a helper to each kind and combine the answers. Edits
 * change the arrays in place and do not check the resulting numbering. That is left to validate
 * and crossCheck, which build on the queries and counts and stop at the first failure.
 */
#include "formats/model/bh_body_def_edit.h"

#include <algorithm>
#include <memory>

#include "toolkit/core/bt_text_position.h"
#include "toolkit/core/error_chain.h"

namespace {

bool contains(const BtArray<int>& numbers, int number) {
  return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

bool contains(const BtArray<BtStr>& names, const BtStr& name) {
  for (const BtStr& listed : names) {
    if (listed == name) return true;
  }
  return false;
}

const BhBDMarker* firstMarker(const BtArray<BhBDMarker*>& markers) {
  return markers.isEmpty() ? nullptr : markers[0];
}

const BhBDMarker* lastMarker(const BtArray<BhBDMarker*>& markers) {
  return markers.isEmpty() ? nullptr : markers[markers.count() - 1];
}

// An empty kind or a null first slot gives false, so callers that accept an empty kind have to
// test for it first, as firstMarkerIsOne does.
bool firstNumberIsOne(const BtArray<BhBDMarker*>& markers) {
  const BhBDMarker* first = firstMarker(markers);
  return first != nullptr && first->number == 1;
}

// Each number is the first one plus its index; true for an empty kind.
bool numbersConsecutive(const BtArray<BhBDMarker*>& markers) {
  // Null here means either an empty kind or a null first slot; the two tests below tell them
  // apart, as an empty kind counts as consecutive and a null slot does not. Numbers 4, 5, 6 pass,
  // while 4, 6 fails at index 1, where 5 is expected. The sum is formed in long long because a
  // first number near the int limit plus the index would overflow.
  const BhBDMarker* first = firstMarker(markers);
  if (markers.isEmpty()) return true;
  if (first == nullptr) return false;
  for (int i = 0; i < markers.count(); ++i) {
    if (markers[i] == nullptr ||
        static_cast<long long>(markers[i]->number) != static_cast<long long>(first->number) + i) {
      return false;
    }
  }
  return true;
}

void raiseNumbers(BtArray<BhBDMarker*>& markers, int from) {
  for (int i = from; i < markers.count(); ++i) {
    if (markers[i] != nullptr) markers[i]->number = bhAddIds(markers[i]->number, 1);
  }
}

// map[n - 1] is the new number of marker n: with map {3, 1, 2}, markers 1, 2, 3 become 3, 1, 2 and
// are then sorted back into ascending order. Numbers outside 1 to map.count() stay as they are.
// The sort is stable so that markers ending up with the same number keep their order.
void renumber(BhOwnedArray<BhBDMarker>& markers, const BtDArray<int>& map) {
  for (BhBDMarker* marker : markers) {
    if (marker != nullptr && marker->number >= 1 && marker->number <= map.count()) {
      marker->number = map[marker->number - 1];
    }
  }
  std::stable_sort(markers.begin(), markers.end(), [](const BhBDMarker* a, const BhBDMarker* b) {
    if (a == nullptr || b == nullptr) return a != nullptr;  // null slots last
    return a->number < b->number;
  });
}

// The sign is seen from the body definition: -1 when it has fewer than the problem definition, 1
// when it has more.
int threeWay(long long problemDefCount, long long bodyDefCount) {
  if (problemDefCount == bodyDefCount) return 0;
  return problemDefCount > bodyDefCount ? -1 : 1;
}

void pushKindMismatch(ErrorChain* chain, const char* kind) {
  pushError(chain, BtStr("The number of ") + kind +
                       " markers in the problem definition and body definition do not match.");
}

}  // namespace

// --- Comparison -------------------------------------------------------------------------------

bool BhBodyDef::operator==(const BhBodyDef& other) const {
  if (this == &other) return true;
  return bhSameElements(bodies_, other.bodies_) && bhSameElements(realMarkers_, other.realMarkers_) &&
         bhSameElements(fixedMarkers_, other.fixedMarkers_) &&
         bhSameElements(doubleMarkers_, other.doubleMarkers_) &&
         bhSameElements(artificialMarkers_, other.artificialMarkers_) &&
         includes_.equals(other.includes_,
                          [](const Include& a, const Include& b) { return a == b; });
}

// --- Queries ------------------------------------------------------------------------------------

bool BhBodyDef::hasNoElements() const {
  return bodies_.isEmpty() && realMarkers_.isEmpty() && secondMarkers_.isEmpty() &&
         fixedMarkers_.isEmpty() && doubleMarkers_.isEmpty() && artificialMarkers_.isEmpty();
}

// Scans each slot instead of taking the last one, so it does not depend on the order of the
// numbers. Without a positive number the result is 0.
int BhBodyDef::maxMarkerNumber() const {
  int largest = 0;
  for (const BhOwnedArray<BhBDMarker>* markers :
       {&realMarkers_, &fixedMarkers_, &doubleMarkers_, &artificialMarkers_}) {
    for (const BhBDMarker* marker : *markers) {
      if (marker != nullptr && marker->number > largest) largest = marker->number;
    }
  }
  return largest;
}

// Relies on the array order: this is the number in the last slot, not the largest, and 0 when the
// array is empty or that slot is null.
int BhBodyDef::lastRealNumber() const {
  const BhBDMarker* last = lastMarker(realMarkers_);
  return last != nullptr ? last->number : 0;
}

int BhBodyDef::markerCount() const {
  return realMarkers_.count() + fixedMarkers_.count() + doubleMarkers_.count() +
         artificialMarkers_.count();
}

int BhBodyDef::compareBodyCount(const BhProblemDef* def) const {
  return threeWay(def != nullptr ? def->bodies().count() : 0, bodies_.count());
}

int BhBodyDef::compareMarkerCount(const BhProblemDef* def) const {
  return threeWay(def != nullptr ? def->markerCount() : 0, markerCount());
}

bool BhBodyDef::realFirstNumberIsOne() const { return firstNumberIsOne(realMarkers_); }
bool BhBodyDef::fixedFirstNumberIsOne() const { return firstNumberIsOne(fixedMarkers_); }
bool BhBodyDef::doubleFirstNumberIsOne() const { return firstNumberIsOne(doubleMarkers_); }
bool BhBodyDef::artificialFirstNumberIsOne() const { return firstNumberIsOne(artificialMarkers_); }
bool BhBodyDef::realNumbersConsecutive() const { return numbersConsecutive(realMarkers_); }
bool BhBodyDef::fixedNumbersConsecutive() const { return numbersConsecutive(fixedMarkers_); }
bool BhBodyDef::doubleNumbersConsecutive() const { return numbersConsecutive(doubleMarkers_); }
bool BhBodyDef::artificialNumbersConsecutive() const {
  return numbersConsecutive(artificialMarkers_);
}

// The first non-empty kind decides: with no real markers, the fixed ones have to start at 1. How
// later kinds follow on is left to markersConsecutive.
bool BhBodyDef::firstMarkerIsOne() const {
  for (const BhOwnedArray<BhBDMarker>* markers :
       {&realMarkers_, &fixedMarkers_, &doubleMarkers_, &artificialMarkers_}) {
    if (!markers->isEmpty()) return firstNumberIsOne(*markers);
  }
  return true;
}

// Checks each kind by itself, then its link to the kind before it. Real 1, 2, no fixed and double
// 3, 4 pass, since the empty kind is skipped and expected becomes 3 from the last real number. The
// first real number is not tested here, so real markers 5, 6 alone also pass; firstMarkerIsOne
// covers that.
bool BhBodyDef::markersConsecutive() const {
  const BhOwnedArray<BhBDMarker>* kinds[] = {&realMarkers_, &fixedMarkers_, &doubleMarkers_,
                                             &artificialMarkers_};
  const BhOwnedArray<BhBDMarker>* previous = nullptr;  // nearest earlier non-empty kind
  for (const BhOwnedArray<BhBDMarker>* markers : kinds) {
    if (!numbersConsecutive(*markers)) return false;
    if (markers->isEmpty()) continue;
    if (markers != &realMarkers_) {
      long long expected = 1;
      if (previous != nullptr) {
        const BhBDMarker* last = lastMarker(*previous);
        if (last == nullptr) return false;
        expected = static_cast<long long>(last->number) + 1;
      }
      // firstMarker cannot return null here: the kind is not empty, and numbersConsecutive has
      // already refused a null slot.
      if (firstMarker(*markers)->number != expected) return false;
    }
    previous = markers;
  }
  return true;
}

// Compares each body with those after it; the earlier one goes in once per pass, ahead of its
// first match. The pointers refer to bodies owned by bodies_, so they are valid only until those
// bodies are deleted.
BtDArray<const BhBDBody*> BhBodyDef::duplicateBodyNames() const {
  BtDArray<const BhBDBody*> found;
  for (int i = 0; i < bodies_.count(); ++i) {
    if (bodies_[i] == nullptr) continue;
    bool listed = false;
    for (int j = i + 1; j < bodies_.count(); ++j) {
      if (bodies_[j] == nullptr || bodies_[j]->name != bodies_[i]->name) continue;
      if (!listed) found.append(bodies_[i]);
      listed = true;
      found.append(bodies_[j]);
    }
  }
  return found;
}

int problemDefBodyId(const BtStr& name, const BtArray<BhPDDBodyMap*>& bodies) {
  if (name.isNull()) return -1;
  for (const BhPDDBodyMap* body : bodies) {
    if (body != nullptr && !body->name.isNull() && body->name.compareNoCase(name.c_str()) == 0) {
      return body->id;
    }
  }
  return -1;
}

// --- Editing
// ---------------------------------------------------------------------------------------

void BhBodyDef::setBodies(const BtArray<BhBDBody>& bodies) {
  bodies_.deleteAll();
  for (const BhBDBody& body : bodies) bodies_.appendCopy(body);
}

void BhBodyDef::removeBodies(const BtDArray<BtStr>& names) {
  bodies_.removeIf([&names](const BhBDBody& body) { return contains(names, body.name); });
}

void BhBodyDef::appendArtificialPair(const BhBDMarker& first, const BhBDMarker& second) {
  const BhBDMarker secondCopy = second;  // second may be an element of the array
  artificialMarkers_.appendCopy(first);
  artificialMarkers_.appendCopy(secondCopy);
}

// Works on a copy because marker may be an element of these arrays, whose number raiseNumbers
// would change. The copy takes the place of the first real marker with the same or a higher
// number, or goes last; the markers from that place on and the later kinds move up by one.
// Inserting 2 into real 1, 2, 3 with fixed 4 gives real 1, 2, 3, 4 and fixed 5.
void BhBodyDef::insertRealMarker(const BhBDMarker& marker) {
  auto copy = std::make_unique<BhBDMarker>(marker);
  int pos = realMarkers_.count();
  for (int i = 0; i < realMarkers_.count(); ++i) {
    if (realMarkers_[i] != nullptr && realMarkers_[i]->number >= copy->number) {
      pos = i;
      break;
    }
  }
  raiseNumbers(realMarkers_, pos);
  raiseNumbers(fixedMarkers_, 0);
  raiseNumbers(doubleMarkers_, 0);
  raiseNumbers(artificialMarkers_, 0);
  // Inserted only after the numbers are raised, or the new marker would be raised too.
  realMarkers_.insertOwned(pos, std::move(copy));
}

void BhBodyDef::removeRealMarker(int number) {
  for (int i = 0; i < realMarkers_.count(); ++i) {
    if (realMarkers_[i] != nullptr && realMarkers_[i]->number == number) {
      realMarkers_.removeAt(i);
      return;
    }
  }
}

void BhBodyDef::removeLastRealMarker() {
  if (!realMarkers_.isEmpty()) realMarkers_.truncate(realMarkers_.count() - 1);
}

void BhBodyDef::removeMarkers(const BtDArray<int>& numbers) {
  const auto listed = [&numbers](const BhBDMarker& marker) {
    return contains(numbers, marker.number);
  };
  realMarkers_.removeIf(listed);
  secondMarkers_.removeIf(listed);
  fixedMarkers_.removeIf(listed);
  doubleMarkers_.removeIf(listed);
  artificialMarkers_.removeIf(listed);
}

// Each array is sorted only within itself, and no marker changes its kind. A map therefore has to
// keep the kinds in their order: with real 1 and fixed 2, the map {2, 1} gives real 2 and fixed 1,
// which markersConsecutive refuses.
void BhBodyDef::renumberMarkers(const BtDArray<int>& map) {
  renumber(realMarkers_, map);
  renumber(secondMarkers_, map);
  renumber(fixedMarkers_, map);
  renumber(doubleMarkers_, map);
  renumber(artificialMarkers_, map);
}

void BhBodyDef::appendIncludeSuffix(const BtStr& text) {
  includes_.forEach([&text](Include& include) { include.bodyNameSuffix += text; });
}

// --- Checks
// ----------------------------------------------------------------------------------------

bool BhBodyDef::validate() const {
  if (!duplicateBodyNames().isEmpty()) {
    pushGlobalError("There are duplicate body names in the bodydef.");
    return false;
  }
  if (compareBodyCount() != 0) {
    pushGlobalError("The number of bodies in the bodydef does not match the problem definition.");
    return false;
  }
  // Belongs together with the next check: this one settles where the numbering starts, the next
  // one how it goes on.
  if (!firstMarkerIsOne()) {
    pushGlobalError("The marker ids do not start at 1 in the bodydef.");
    return false;
  }
  if (!markersConsecutive()) {
    pushGlobalError("The markers are not consecutively numbered in the bodydef.");
    return false;
  }
  if (compareMarkerCount() != 0) {
    pushGlobalError("The number of markers in the bodydef does not match the problem definition.");
    return false;
  }
  return true;
}

bool BhBodyDef::checkRealMarkerIds(ErrorChain* chain) const {
  for (const BhBDMarker* marker : realMarkers_) {
    if (marker != nullptr && marker->number <= 0) {
      pushError(chain, BtStr("Invalid marker ID: ") + bhIntText(marker->number));
      return false;
    }
  }
  return true;
}

bool BhBodyDef::crossCheck(const BhProblemDef& def, const BhBodyDef& bodyDef, ErrorChain* chain) {
  const int pdReal = def.realMarkers().count();
  const int bdReal = bodyDef.realMarkers().count();
  if (pdReal != bdReal) {
    pushError(chain, BtStr("The problem definition has ") + bhIntText(pdReal) +
                         " real markers, but the body definition has " + bhIntText(bdReal) + ".");
    pushKindMismatch(chain, "real");
    return false;
  }
  if (def.fixMarkers().count() != bodyDef.fixedMarkers().count()) {
    pushKindMismatch(chain, "fix");
    return false;
  }
  if (def.doubleMarkers().count() != bodyDef.doubleMarkers().count()) {
    pushKindMismatch(chain, "double");
    return false;
  }
  // Three artificial markers in the problem definition call for six entries in the body
  // definition. The doubling is done in long long so that it cannot overflow int.
  if (bodyDef.artificialMarkers().count() !=
      2LL * static_cast<long long>(def.artificialMarkers().count())) {
    pushKindMismatch(chain, "artificial");
    return false;
  }
  // Looks only for the bodies of the problem definition, so an additional one in the body
  // definition is not reported here.
  for (const BhPDDBodyMap* body : def.bodies()) {
    if (body == nullptr) continue;
    if (bodyDef.findBody(body->name) == nullptr) {
      pushError(chain, BtStr("Body \"") + messageExcerpt(body->name) +
                           "\" is in the problem definition but not in the body definition.");
      return false;
    }
  }
  return true;
}
