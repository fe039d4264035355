/*
 * Implements the editing and lookup side of a model made of variables, bodies and markers, which
 * refer to one another by id or by body name rather than by pointer. Because of that, an edit to
 * one record is usually followed by a sweep over the others: renaming a body rewrites parents and
 * marker bodies, renumbering variables rewrites body mappings, and inserting a real marker shifts
 * other marker ids. Lookups are linear scans that return the first match. Pointers and references
 * they hand out refer to elements the definition owns, so they end with the removal of that
 * element.
 */
#include "formats/model/bh_problem_def.h"

#include <algorithm>
#include <memory>

// A const at namespace scope would normally be private to its source file; the extern declaration
// in the header is what lets other files link to this object.
const BtStr kReferenceSystemZero("ReferenceSystemZero");

namespace {

bool contains(const BtArray<int>& ids, int id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool contains(const BtArray<BtStr>& names, const BtStr& name) {
  for (const BtStr& listed : names) {
    if (listed == name) return true;
  }
  return false;
}

// Sorted, each value once.
BtDArray<int> sortedUnique(BtDArray<int> values) {
  // std::unique only drops equal neighbours, so the sort has to come first: 3, 1, 3 becomes 1, 3,
  // 3 and then 1, 3 once the tail is cut off.
  std::sort(values.begin(), values.end());
  int* end = std::unique(values.begin(), values.end());
  values.resize(static_cast<int>(end - values.begin()));
  return values;
}

// The new id of variable id under map (map[id - 1]); ids outside the map
// keep their value.
int renumbered(const BtDArray<int>& map, int id) {
  // With map {2, 0, 1}, id 1 becomes 2, id 3 becomes 1 and id 4 stays 4. Id 2 becomes 0, because
  // an entry that was never filled is returned like any other.
  if (id < 1 || id > map.count()) return id;
  return map[id - 1];
}

// Needs nothing but an id member, so it serves variables and bodies as well as markers. The
// running maximum is passed in, which lets a caller chain several arrays; starting from 0 means
// negative ids never win.
template <class Marker>
int maxIdOf(const BtArray<Marker*>& markers, int current) {
  for (const Marker* marker : markers) {
    if (marker != nullptr && marker->id > current) current = marker->id;
  }
  return current;
}

}  // namespace

// --- Body --------------------------------------------------------------------------

BhPDDBodyMap::BhPDDBodyMap() {
  // Both arrays get their six slots here because later code writes into them by index: addBody
  // fills order directly, and setMapping ignores an index beyond the current count instead of
  // growing the array.
  order.setSize(kTransformationCount, 0);
  mappings.setSize(kTransformationCount);
}

// The identity test comes first, so a body with a NaN constant equals itself although it does not
// equal its own copy. The counts are compared before the loop, which lets one index serve both
// mapping arrays.
bool BhPDDBodyMap::operator==(const BhPDDBodyMap& other) const {
  if (this == &other) return true;
  if (name != other.name || parent != other.parent || id != other.id || type != other.type ||
      typeOneVar != other.typeOneVar || typeTwoVar != other.typeTwoVar ||
      mappings.count() != other.mappings.count() || order.count() != other.order.count()) {
    return false;
  }
  for (int i = 0; i < mappings.count(); ++i) {
    if (mappings[i] != other.mappings[i]) return false;
  }
  return order == other.order;
}

// Collects candidates with repeats and leaves ordering and duplicates to sortedUnique. Mapping ids
// and type variables count only when positive, while term variables are taken as they are. The
// type flags are not consulted here, unlike in unreferencedSysVarIds.
BtDArray<int> BhPDDBodyMap::usedSysVarIds() const {
  BtDArray<int> ids;
  for (const BhVarMapping& mapping : mappings) {
    if (mapping.id > 0) ids.append(mapping.id);
    mapping.terms.forEach([&ids](const BhVarMapping::Term& term) { ids.append(term.sysVar); });
  }
  if (typeOneVar > 0) ids.append(typeOneVar);
  if (typeTwoVar > 0) ids.append(typeTwoVar);
  return sortedUnique(std::move(ids));
}

bool BhPDDBodyMap::usesSysVar(int id) const { return contains(usedSysVarIds(), id); }

void BhPDDBodyMap::setMapping(int i, const BhVarMapping& mapping) {
  // An index outside the array is ignored without notice. The address comparison makes assigning a
  // mapping to itself a no-op.
  if (i < 0 || i >= mappings.count() || &mappings[i] == &mapping) return;
  mappings[i] = mapping;
}

void BhPDDBodyMap::setTransformationMapping(int transformation, const BhVarMapping& mapping) {
  // Transformation 1 is element 0. Numbers such as 0 or 7 turn into -1 and 6, which setMapping
  // rejects for a body with six mappings.
  setMapping(transformation - 1, mapping);
}

void BhPDDBodyMap::setDirectMapping(int i, int sysVarId) {
  if (i < 0 || i >= mappings.count()) return;
  BhVarMapping& mapping = mappings[i];
  // The constant and the terms belong to negative ids only, so they are reset together with the
  // id; leftovers would still show up in comparisons and in usedSysVarIds, which read the terms
  // whatever the id is.
  mapping.id = sysVarId;
  mapping.constant = 0.0f;
  mapping.terms.clear();
}

// Each reference is looked up exactly once, so the map must be complete before this is called; a
// second call with the same map would translate ids that are already new. Terms are visited only
// under a negative id, the only case in which they carry meaning.
void BhPDDBodyMap::renumberSysVars(const BtDArray<int>& map) {
  for (BhVarMapping& mapping : mappings) {
    if (mapping.id > 0) {
      mapping.id = renumbered(map, mapping.id);
    } else if (mapping.id < 0) {
      mapping.terms.forEach(
          [&map](BhVarMapping::Term& term) { term.sysVar = renumbered(map, term.sysVar); });
    }
  }
  if (typeOneVar != 0) typeOneVar = renumbered(map, typeOneVar);
  if (typeTwoVar != 0) typeTwoVar = renumbered(map, typeTwoVar);
}

// --- Markers ----------------------------------------------------------------------

BhPDDFixMarker::BhPDDFixMarker(int markerId, float markerWeight, const BtStr& body)
    : BhPDDMarker{markerId, markerWeight}, bodyName(body) {}

// The prediction type comes before the weight. Both are arithmetic, so swapped arguments can still
// compile through implicit conversion.
BhPDDRealMarker::BhPDDRealMarker(int markerId, int prediction, float markerWeight,
                                 const BtStr& body)
    : BhPDDFixMarker(markerId, markerWeight, body), predictionType(prediction) {}

BhPDDDoubleMarker::BhPDDDoubleMarker(int markerId, int otherId, float markerWeight,
                                     const BtStr& body)
    : BhPDDFixMarker(markerId, markerWeight, body), doubleId(otherId) {}

BhPDDArtificialMarker::BhPDDArtificialMarker(int firstId, int secondPointId, float markerWeight,
                                             const BtStr& firstBody, const BtStr& secondBody)
    : BhPDDFixMarker(firstId, markerWeight, firstBody),
      secondId(secondPointId),
      secondBodyName(secondBody) {}

// Both points occupy numbers in the common marker numbering, so they move by the same delta and
// their distance is kept: (5, 6) with delta 1 becomes (6, 7).
void shiftArtificialMarkerIds(BtArray<BhPDDArtificialMarker*>& markers, int delta) {
  for (BhPDDArtificialMarker* marker : markers) {
    if (marker == nullptr) continue;
    marker->id = bhAddIds(marker->id, delta);
    marker->secondId = bhAddIds(marker->secondId, delta);
  }
}

// --- Lifetime and comparison ----------------------------------------------------------

BhProblemDef& BhProblemDef::operator=(const BhProblemDef& other) {
  // Without this test clear() would delete the very elements that are about to be copied.
  if (this == &other) return *this;
  // Clearing first is also what removes the target's global direction markers, which no later line
  // assigns, and it empties the include list, to which the copies are appended rather than
  // assigned.
  clear();
  sysVars_.assignCopies(other.sysVars_);
  bodies_.assignCopies(other.bodies_);
  fixMarkers_.assignCopies(other.fixMarkers_);
  realMarkers_.assignCopies(other.realMarkers_);
  doubleMarkers_.assignCopies(other.doubleMarkers_);
  artificialMarkers_.assignCopies(other.artificialMarkers_);
  includes_.appendCopies(other.includes_);
  return *this;
}

void BhProblemDef::clear() {
  sysVars_.deleteAll();
  bodies_.deleteAll();
  fixMarkers_.deleteAll();
  realMarkers_.deleteAll();
  globalDirectionMarkers_.deleteAll();
  doubleMarkers_.deleteAll();
  artificialMarkers_.deleteAll();
  includes_.clear();
}

bool BhProblemDef::operator==(const BhProblemDef& other) const {
  // As with bodies, identity wins over content: a definition holding a NaN weight equals itself
  // but not a copy of itself.
  if (this == &other) return true;
  return bhSameElements(sysVars_, other.sysVars_) && bhSameElements(bodies_, other.bodies_) &&
         bhSameElements(fixMarkers_, other.fixMarkers_) &&
         bhSameElements(realMarkers_, other.realMarkers_) &&
         bhSameElements(doubleMarkers_, other.doubleMarkers_) &&
         bhSameElements(artificialMarkers_, other.artificialMarkers_) &&
         includes_.equals(other.includes_,
                          [](const Include& a, const Include& b) { return a == b; });
}

// --- Queries ----------------------------------------------------------------------

const BhPDDBodyMap* BhProblemDef::findBody(const BtStr& name) const {
  for (const BhPDDBodyMap* body : bodies_) {
    if (body != nullptr && body->name == name) return body;
  }
  return nullptr;
}

BhPDDBodyMap* BhProblemDef::findBody(const BtStr& name) {
  // Runs the const search and casts the result back. The cast is legitimate because this overload
  // is only chosen on a non-const definition, whose bodies may be modified.
  return const_cast<BhPDDBodyMap*>(static_cast<const BhProblemDef*>(this)->findBody(name));
}

// The flag pointer is optional and is written on both outcomes when given, so callers need not
// initialise it.
int BhProblemDef::bodyIndex(const BtStr& name, bool* notFound) const {
  for (int i = 0; i < bodies_.count(); ++i) {
    if (bodies_[i] != nullptr && bodies_[i]->name == name) {
      if (notFound != nullptr) *notFound = false;
      return i;
    }
  }
  if (notFound != nullptr) *notFound = true;
  return -1;
}

const BhPDDBodyMap* BhProblemDef::bodyById(int id) const {
  for (const BhPDDBodyMap* body : bodies_) {
    if (body != nullptr && body->id == id) return body;
  }
  return nullptr;
}

const BhPDDSysVar* BhProblemDef::sysVarById(int id) const {
  for (const BhPDDSysVar* var : sysVars_) {
    if (var != nullptr && var->id == id) return var;
  }
  return nullptr;
}

const BhPDDSysVar* BhProblemDef::sysVarByDescription(const BtStr& description) const {
  for (const BhPDDSysVar* var : sysVars_) {
    if (var != nullptr && var->description == description) return var;
  }
  return nullptr;
}

const BhPDDRealMarker* BhProblemDef::realMarkerById(int id) const {
  const int i = realMarkerIndex(id);
  return i < 0 ? nullptr : realMarkers_[i];
}

const BhPDDArtificialMarker* BhProblemDef::artificialMarkerById(int id) const {
  const int i = artificialMarkerIndex(id);
  return i < 0 ? nullptr : artificialMarkers_[i];
}

int BhProblemDef::realMarkerIndex(int id) const {
  for (int i = 0; i < realMarkers_.count(); ++i) {
    if (realMarkers_[i] != nullptr && realMarkers_[i]->id == id) return i;
  }
  return -1;
}

int BhProblemDef::artificialMarkerIndex(int id) const {
  for (int i = 0; i < artificialMarkers_.count(); ++i) {
    if (artificialMarkers_[i] != nullptr && artificialMarkers_[i]->id == id) return i;
  }
  return -1;
}

bool BhProblemDef::hasRealMarker(int id) const { return realMarkerIndex(id) >= 0; }

bool BhProblemDef::hasFixMarker(int id) const {
  for (const BhPDDFixMarker* marker : fixMarkers_) {
    if (marker != nullptr && marker->id == id) return true;
  }
  return false;
}

bool BhProblemDef::hasDoubleMarker(int id) const {
  for (const BhPDDDoubleMarker* marker : doubleMarkers_) {
    if (marker != nullptr && marker->id == id) return true;
  }
  return false;
}

int BhProblemDef::maxSysVarId() const { return maxIdOf(sysVars_, 0); }

int BhProblemDef::maxBodyId() const { return maxIdOf(bodies_, 0); }

// Carries one running maximum through the arrays. Artificial markers are handled apart because
// either of their two points may hold the highest number: real markers 1 to 3 and the pair (4, 5)
// give 5.
int BhProblemDef::maxMarkerId() const {
  int largest = maxIdOf(realMarkers_, 0);
  largest = maxIdOf(globalDirectionMarkers_, largest);
  largest = maxIdOf(fixMarkers_, largest);
  largest = maxIdOf(doubleMarkers_, largest);
  for (const BhPDDArtificialMarker* marker : artificialMarkers_) {
    if (marker == nullptr) continue;
    largest = std::max({largest, marker->id, marker->secondId});
  }
  return largest;
}

int BhProblemDef::markerCount() const {
  // An artificial marker counts twice because it takes two numbers: three real markers and one
  // pair make 5. These are slot counts, so a null slot would be counted too.
  return realMarkers_.count() + globalDirectionMarkers_.count() + fixMarkers_.count() +
         doubleMarkers_.count() + 2 * artificialMarkers_.count();
}

bool BhProblemDef::hasNoElements() const {
  return sysVars_.isEmpty() && bodies_.isEmpty() && fixMarkers_.isEmpty() &&
         realMarkers_.isEmpty() && globalDirectionMarkers_.isEmpty() && doubleMarkers_.isEmpty() &&
         artificialMarkers_.isEmpty();
}

bool BhProblemDef::usesConstantMappings() const {
  for (const BhPDDBodyMap* body : bodies_) {
    if (body == nullptr) continue;
    for (const BhVarMapping& mapping : body->mappings) {
      if (mapping.id < 0) return true;
    }
  }
  return false;
}

BtDArray<const BhPDDRealMarker*> BhProblemDef::realMarkersOnBody(const BtStr& name) const {
  BtDArray<const BhPDDRealMarker*> found;
  for (const BhPDDRealMarker* marker : realMarkers_) {
    if (marker != nullptr && marker->bodyName == name) found.append(marker);
  }
  return found;
}

// A pair contributes at most one point. When both of its points lie on the named body, the else
// branch is not reached and only the first point is reported.
BtDArray<int> BhProblemDef::artificialPointsOnBody(const BtStr& name) const {
  BtDArray<int> points;
  for (const BhPDDArtificialMarker* marker : artificialMarkers_) {
    if (marker == nullptr) continue;
    if (marker->bodyName == name) {
      points.append(marker->id);
    } else if (marker->secondBodyName == name) {
      points.append(marker->secondId);
    }
  }
  return points;
}

// Each body is compared with the later ones only, and the break limits it to one entry. A name
// used n times is therefore listed n - 1 times: bodies A, B, A, A give A, A.
BtDArray<BtStr> BhProblemDef::duplicateBodyNames() const {
  BtDArray<BtStr> names;
  for (int i = 0; i < bodies_.count(); ++i) {
    if (bodies_[i] == nullptr) continue;
    for (int j = i + 1; j < bodies_.count(); ++j) {
      if (bodies_[j] != nullptr && bodies_[j]->name == bodies_[i]->name) {
        names.append(bodies_[i]->name);
        break;
      }
    }
  }
  return names;
}

// Marks the referenced ids in a table indexed by id - 1, then lists the unmarked ones. With a
// highest id of 3 and bodies using 1 and 3, the result is 2, whether or not a variable with id 2
// exists.
BtDArray<int> BhProblemDef::unreferencedSysVarIds() const {
  const int largest = maxSysVarId();
  BtDArray<bool> referenced;
  referenced.setSize(largest, false);
  for (const BhPDDBodyMap* body : bodies_) {
    if (body == nullptr) continue;
    const auto mark = [&referenced](int id) {
      // References may be zero, negative or above the highest variable id, so they are checked
      // against the table before indexing.
      if (id >= 1 && id <= referenced.count()) referenced[id - 1] = true;
    };
    // A type variable counts only while its flag is set; a value left behind with the flag cleared
    // does not keep a variable referenced.
    if (body->type & BhPDDBodyMap::kTypeOneFlag) mark(body->typeOneVar);
    if (body->type & BhPDDBodyMap::kTypeTwoFlag) mark(body->typeTwoVar);
    for (const BhVarMapping& mapping : body->mappings) {
      if (mapping.id > 0) mark(mapping.id);
      mapping.terms.forEach([&mark](const BhVarMapping::Term& term) { mark(term.sysVar); });
    }
  }
  BtDArray<int> ids;
  for (int i = 0; i < referenced.count(); ++i) {
    if (!referenced[i]) ids.append(i + 1);
  }
  return ids;
}

bool BhProblemDef::anyBodyUsesSysVar(int id) const {
  for (const BhPDDBodyMap* body : bodies_) {
    // Builds a sorted id list for each body visited. To test many ids, unreferencedSysVarIds does
    // the work in one pass over the bodies.
    if (body != nullptr && body->usesSysVar(id)) return true;
  }
  return false;
}

// --- Editing ----------------------------------------------------------------------

BhPDDBodyMap& BhProblemDef::addBody(const BtStr& name, const BtStr& parent, int id) {
  auto body = std::make_unique<BhPDDBodyMap>();
  body->name = name;
  body->parent = parent;
  body->id = id;
  const int defaultOrder[BhPDDBodyMap::kTransformationCount] = {1, 2, 3, 6, 5, 4};
  for (int i = 0; i < BhPDDBodyMap::kTransformationCount; ++i) body->order[i] = defaultOrder[i];
  // The reference is taken before ownership moves into the array. The body itself stays where it
  // was allocated, so the reference remains good until that body is deleted. Neither the name nor
  // the id is checked for duplicates.
  BhPDDBodyMap& added = *body;
  bodies_.appendOwned(std::move(body));
  return added;
}

void BhProblemDef::renameBody(const BtStr& oldName, const BtStr& newName) {
  BhPDDBodyMap* renamed = findBody(oldName);
  if (renamed == nullptr) return;
  const BtStr old = oldName;  // oldName may be the body's own name field
  renamed->name = newName;
  // Only the first body of that name is renamed, but references are matched by text, so children
  // and markers meant for another body with the same name follow the new name as well.
  for (BhPDDBodyMap* body : bodies_) {
    if (body != nullptr && body->parent == old) body->parent = newName;
  }
  const auto move = [&old, &newName](BtStr& bodyName) {
    if (bodyName == old) bodyName = newName;
  };
  for (BhPDDRealMarker* marker : realMarkers_) {
    if (marker != nullptr) move(marker->bodyName);
  }
  for (BhPDDFixMarker* marker : fixMarkers_) {
    if (marker != nullptr) move(marker->bodyName);
  }
  for (BhPDDDoubleMarker* marker : doubleMarkers_) {
    if (marker != nullptr) move(marker->bodyName);
  }
  for (BhPDDArtificialMarker* marker : artificialMarkers_) {
    if (marker == nullptr) continue;
    move(marker->bodyName);
    move(marker->secondBodyName);
  }
}

void BhProblemDef::removeBody(const BtStr& name) {
  bool notFound = true;
  const int root = bodyIndex(name, &notFound);
  if (notFound) return;

  // Walk the subtree with a work list instead of recursion: deep trees cannot
  // exhaust the stack, and a body whose parent chain loops back (its own name
  // as parent, or a cycle) is visited once.
  BtDArray<bool> removed;
  // Parallel to bodies_. This table and the pending list both hold positions, so bodies_ must keep
  // its size and order until the deletion loop at the end.
  removed.setSize(bodies_.count(), false);
  BtDArray<BtStr> removedNames;
  BtDArray<int> pending;
  removed[root] = true;
  pending.append(root);
  while (!pending.isEmpty()) {
    const BtStr parentName = bodies_[pending[pending.count() - 1]]->name;
    pending.resize(pending.count() - 1);
    removedNames.append(parentName);
    // Marking a child when it is queued, not when it is processed, keeps it from being queued
    // twice. For C under B under A, removing A queues B, then B's pass queues C.
    for (int i = 0; i < bodies_.count(); ++i) {
      if (!removed[i] && bodies_[i] != nullptr && bodies_[i]->parent == parentName) {
        removed[i] = true;
        pending.append(i);
      }
    }
  }

  // Taking the base class lets one predicate serve fix, real and double markers. Markers are
  // matched by name, so those on a surviving body that shares a removed name go too.
  const auto onRemoved = [&removedNames](const BhPDDFixMarker& marker) {
    return contains(removedNames, marker.bodyName);
  };
  realMarkers_.removeIf(onRemoved);
  fixMarkers_.removeIf(onRemoved);
  doubleMarkers_.removeIf(onRemoved);
  artificialMarkers_.removeIf([&removedNames](const BhPDDArtificialMarker& marker) {
    return contains(removedNames, marker.bodyName) || contains(removedNames, marker.secondBodyName);
  });
  // deleteAt leaves an empty slot, which keeps the positions in step with the removed table;
  // compact() closes the gaps only after the loop.
  for (int i = 0; i < bodies_.count(); ++i) {
    if (removed[i]) bodies_.deleteAt(i);
  }
  bodies_.compact();
}

void BhProblemDef::removeBodies(const BtDArray<BtStr>& names) {
  bodies_.removeIf([&names](const BhPDDBodyMap& body) { return contains(names, body.name); });
}

void BhProblemDef::removeSysVars(const BtDArray<int>& ids) {
  sysVars_.removeIf([&ids](const BhPDDSysVar& var) { return contains(ids, var.id); });
  for (BhPDDBodyMap* body : bodies_) {
    if (body == nullptr) continue;
    for (BhVarMapping& mapping : body->mappings) {
      // A positive id means the mapping is driven by a single variable, so it either loses its
      // driver or stays untouched; the term handling below does not apply.
      if (mapping.id > 0) {
        if (contains(ids, mapping.id)) mapping.id = 0;
        continue;
      }
      // Ids 0 and -1 announce no terms, so there is nothing to filter.
      if (mapping.id > -2) continue;
      BhOwnedList<BhVarMapping::Term> kept;
      mapping.terms.forEach([&kept, &ids](const BhVarMapping::Term& term) {
        if (!contains(ids, term.sysVar)) kept.appendCopy(term);
      });
      if (kept.count() == mapping.terms.count()) continue;
      // The id announces the number of terms that follow it in the file:
      // keep it in step so the mapping stays readable once written.
      mapping.terms = kept;
      // A mapping with id -4 has three terms; dropping one leaves two and the id becomes -3. If
      // none remain the id becomes -1, a plain constant, and the constant's value is kept.
      mapping.id = -kept.count() - 1;
    }
  }
}

// The remaining markers keep their ids, so removing one from the middle leaves a gap in the
// numbering.
void BhProblemDef::removeMarkers(const BtDArray<int>& ids) {
  realMarkers_.removeIf([&ids](const BhPDDRealMarker& m) { return contains(ids, m.id); });
  globalDirectionMarkers_.removeIf(
      [&ids](const BhPDDGlobalDirectionMarker& m) { return contains(ids, m.id); });
  fixMarkers_.removeIf([&ids](const BhPDDFixMarker& m) { return contains(ids, m.id); });
  doubleMarkers_.removeIf([&ids](const BhPDDDoubleMarker& m) { return contains(ids, m.id); });
  artificialMarkers_.removeIf(
      [&ids](const BhPDDArtificialMarker& m) { return contains(ids, m.id); });
}

void BhProblemDef::insertRealMarker(const BhPDDRealMarker& marker) {
  // The copy is made before any id is shifted, because the argument may be an element of
  // realMarkers_ and would otherwise be raised along with the rest.
  auto copy = std::make_unique<BhPDDRealMarker>(marker);
  int pos = realMarkers_.count();
  for (int i = 0; i < realMarkers_.count(); ++i) {
    if (realMarkers_[i] != nullptr && realMarkers_[i]->id >= copy->id) {
      pos = i;
      break;
    }
  }
  // Real markers are raised by position, not by comparing ids, which relies on the array being in
  // ascending id order. Inserting id 2 into real markers 1, 2, 3 with fix marker 4 gives real 1,
  // 2, 3, 4 and fix 5. Without a higher real id the copy goes to the end, and the other kinds
  // still move up.
  for (int i = pos; i < realMarkers_.count(); ++i) {
    if (realMarkers_[i] != nullptr) realMarkers_[i]->id = bhAddIds(realMarkers_[i]->id, 1);
  }
  for (BhPDDFixMarker* fix : fixMarkers_) {
    if (fix != nullptr) fix->id = bhAddIds(fix->id, 1);
  }
  for (BhPDDDoubleMarker* twin : doubleMarkers_) {
    if (twin != nullptr) twin->id = bhAddIds(twin->id, 1);
  }
  shiftArtificialMarkerIds(artificialMarkers_, 1);
  realMarkers_.insertOwned(pos, std::move(copy));
}

void BhProblemDef::removeRealMarker(int id) {
  // Unlike insertion, removal does not shift other ids, so the number stays vacant.
  const int i = realMarkerIndex(id);
  if (i >= 0) realMarkers_.removeAt(i);
}

void BhProblemDef::removeLastRealMarker() {
  // The guard keeps an empty array from being truncated to a length of -1.
  if (!realMarkers_.isEmpty()) realMarkers_.truncate(realMarkers_.count() - 1);
}

void BhProblemDef::setSysVarsFromList(const BtDoubleLinkedList& list) {
  // The copies are completed before sysVars_ is replaced, so the list may point at variables this
  // definition currently owns. Nodes flagged as deleted are still linked in the list and have to
  // be skipped here.
  BhOwnedArray<BhPDDSysVar> copies;
  for (BtDLListNode* node = list.head(); node != nullptr; node = node->next) {
    if (!node->deleted && node->data != nullptr) {
      copies.appendCopy(*static_cast<const BhPDDSysVar*>(node->data));
    }
  }
  sysVars_.assignCopies(copies);
}

void BhProblemDef::appendSysVars(const BtArray<BhPDDSysVar>& vars) {
  for (const BhPDDSysVar& var : vars) sysVars_.appendCopy(var);
}

void BhProblemDef::addInclude(const BtStr& fileName, const BtStr& suffix, int bodyIdOffset,
                              int sysVarIdOffset) {
  auto include = std::make_unique<Include>();
  include->fileName = fileName;
  include->bodyNameSuffix = suffix;
  include->bodyIdOffset = bodyIdOffset;
  include->sysVarIdOffset = sysVarIdOffset;
  includes_.append(std::move(include));
}

void BhProblemDef::appendIncludeSuffix(const BtStr& text) {
  // The text goes behind the suffix already present: "_a" extended by "_b" becomes "_a_b".
  includes_.forEach([&text](Include& include) { include.bodyNameSuffix += text; });
}

BtDArray<int> BhProblemDef::renumberSysVars() {
  BtDArray<int> map;
  // The highest id is read before the loop overwrites the ids, since it fixes the size of the map.
  const int largest = maxSysVarId();
  map.setSize(largest, 0);
  int next = 1;
  for (BhPDDSysVar* var : sysVars_) {
    if (var == nullptr) continue;
    // Variables with ids 5 and 2, in that order, become 1 and 2, and the map is {0, 2, 0, 0, 1}.
    // Unused old ids stay 0, so a mapping driven by one ends up with no driver. When two variables
    // share an old id, the later one supplies the entry.
    if (var->id >= 1 && var->id <= largest) map[var->id - 1] = next;
    var->id = next++;
  }
  // Bodies are updated only once the map is finished, because a body may refer to variables
  // anywhere in the array.
  for (BhPDDBodyMap* body : bodies_) {
    if (body != nullptr) body->renumberSysVars(map);
  }
  return map;
}
