#include "formats/model/bh_problem_def_merge.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "formats/model/bh_problem_def_file.h"
#include "toolkit/core/error_chain.h"

namespace {

// Appends suffix to name; an empty suffix leaves the name untouched (a null
// name stays null).
void appendSuffix(BtStr& name, const BtStr& suffix) {
  if (!suffix.isNull() && suffix.length() > 0) name += suffix;
}

void appendParentSuffix(BtStr& parent, const BtStr& suffix) {
  if (parent != kReferenceSystemZero) appendSuffix(parent, suffix);
}

// Raises every system-variable reference of a body by offset (0 stays 0).
void shiftSysVarReferences(BhPDDBodyMap& body, int offset) {
  for (BhVarMapping& mapping : body.mappings) {
    if (mapping.id > 0) {
      mapping.id = bhAddIds(mapping.id, offset);
    } else if (mapping.id < 0) {
      mapping.terms.forEach([offset](BhVarMapping::Term& term) {
        if (term.sysVar != 0) term.sysVar = bhAddIds(term.sysVar, offset);
      });
    }
  }
  if (body.typeOneVar != 0) body.typeOneVar = bhAddIds(body.typeOneVar, offset);
  if (body.typeTwoVar != 0) body.typeTwoVar = bhAddIds(body.typeTwoVar, offset);
}

// Appends copies of the markers to target with suffix on their body names.
template <class Marker>
void appendMarkers(BhOwnedArray<Marker>& target, const BtArray<Marker*>& markers,
                   const BtStr& suffix) {
  for (const Marker* marker : markers) {
    if (marker == nullptr) continue;
    auto copy = std::make_unique<Marker>(*marker);
    appendSuffix(copy->bodyName, suffix);
    if constexpr (std::is_same_v<Marker, BhPDDArtificialMarker>) {
      appendSuffix(copy->secondBodyName, suffix);
    }
    target.appendOwned(std::move(copy));
  }
}

// Calls visit(id) for every marker id in numbering order: real, global
// direction, fix, double markers, then the first and second point of each
// artificial marker.
template <class Def, class Visit>
void forEachMarkerId(Def& def, Visit visit) {
  const auto visitAll = [&visit](auto& markers) {
    for (auto* marker : markers) {
      if (marker != nullptr) visit(marker->id);
    }
  };
  visitAll(def.realMarkers());
  visitAll(def.globalDirectionMarkers());
  visitAll(def.fixMarkers());
  visitAll(def.doubleMarkers());
  for (auto* marker : def.artificialMarkers()) {
    if (marker == nullptr) continue;
    visit(marker->id);
    visit(marker->secondId);
  }
}

// An included definition with the include record that named it.
struct SubDefinition {
  BhProblemDef def;
  BhProblemDef::Include include;
};

}  // namespace

// --- Marker renumbering ----------------------------------------------------------------

void buildMarkerRenumbering(const BhProblemDef& def, BtDArray<int>& map) {
  map.clear();
  map.setSize(def.maxMarkerId(), 0);
  int next = 1;
  forEachMarkerId(def, [&map, &next](int id) {
    if (id >= 1 && id <= map.count()) map[id - 1] = next;
    ++next;
  });
}

void renumberMarkers(BhProblemDef& def, const BtDArray<int>& map) {
  forEachMarkerId(def, [&map](int& id) {
    if (id >= 1 && id <= map.count()) id = map[id - 1];
  });
}

void markerRenumbering(BhProblemDef& def) {
  // The same result as building the dense map and applying it, from a table
  // of the ids that occur: its size follows the number of markers, not the
  // largest id a file may hold. For an id held by several markers the last
  // one's number wins, as in the dense map.
  std::vector<std::pair<int, int>> newIds;
  int next = 1;
  forEachMarkerId(def, [&newIds, &next](int id) { newIds.emplace_back(id, next++); });
  std::stable_sort(newIds.begin(), newIds.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  forEachMarkerId(def, [&newIds](int& id) {
    if (id < 1) return;
    const auto after =
        std::upper_bound(newIds.begin(), newIds.end(), id,
                         [](int value, const auto& entry) { return value < entry.first; });
    id = std::prev(after)->second;
  });
}

// --- Merge -----------------------------------------------------------------------------

void BhProblemDef::appendMerged(const BhProblemDef& other, const BtStr& suffix, int bodyIdOffset,
                                int varOffset) {
  for (const BhPDDSysVar* var : other.sysVars()) {
    if (var == nullptr) continue;
    auto copy = std::make_unique<BhPDDSysVar>(*var);
    copy->id = bhAddIds(copy->id, varOffset);
    appendSuffix(copy->description, suffix);
    sysVars_.appendOwned(std::move(copy));
  }
  for (const BhPDDBodyMap* body : other.bodies()) {
    if (body == nullptr) continue;
    auto copy = std::make_unique<BhPDDBodyMap>(*body);
    appendSuffix(copy->name, suffix);
    appendParentSuffix(copy->parent, suffix);
    copy->id = bhAddIds(copy->id, bodyIdOffset);
    shiftSysVarReferences(*copy, varOffset);
    bodies_.appendOwned(std::move(copy));
  }
  appendMarkers(realMarkers_, other.realMarkers(), suffix);
  appendMarkers(globalDirectionMarkers_, other.globalDirectionMarkers(), suffix);
  appendMarkers(fixMarkers_, other.fixMarkers(), suffix);
  appendMarkers(doubleMarkers_, other.doubleMarkers(), suffix);
  appendMarkers(artificialMarkers_, other.artificialMarkers(), suffix);
}

void BhProblemDef::dropNullSlots() {
  sysVars_.compact();
  bodies_.compact();
  realMarkers_.compact();
  globalDirectionMarkers_.compact();
  fixMarkers_.compact();
  doubleMarkers_.compact();
  artificialMarkers_.compact();
}

void BhProblemDef::numberMarkersInOrder() {
  // One consecutive sequence from 1, in the numbering order (global direction
  // markers right after the real ones); the renumbering through the map then
  // confirms it.
  int next = 1;
  forEachMarkerId(*this, [&next](int& id) { id = next++; });
  markerRenumbering(*this);
}

void BhProblemDef::mergeInclude(const BhProblemDef& base, const BhProblemDef& included,
                                const BtStr& baseSuffix, const BtStr& includedSuffix,
                                int bodyIdOffset, int sysVarIdOffset) {
  BhProblemDef result;
  const int varOffset = sysVarIdOffset >= 0 ? sysVarIdOffset : base.sysVars().count();
  result.appendMerged(base, baseSuffix, 0, 0);
  result.appendMerged(included, includedSuffix, bodyIdOffset, varOffset);
  result.numberMarkersInOrder();
  *this = std::move(result);
}

// --- Include resolution -------------------------------------------------------------------

bool BhProblemDef::resolveIncludes() {
  if (includes_.isEmpty()) return true;

  std::vector<std::unique_ptr<SubDefinition>> subs;
  bool failed = false;
  includes_.forEach([&subs, &failed](const Include& include) {
    if (failed) return;
    BhChainMark mark;
    auto sub = std::make_unique<SubDefinition>();
    sub->include = include;
    sub->def.read(include.fileName, true);
    if (mark.newError()) {
      pushGlobalError("Unable to include sub-problem definition data.");
      failed = true;
      return;
    }
    subs.push_back(std::move(sub));
  });
  if (failed) return false;

  // The includes are merged one after another as mergeInclude(running
  // result, included) would, but in place: every merge appends only what
  // the included file adds, and the markers are numbered once at the end,
  // which is what numbering after every merge comes to. The merge itself
  // cannot fail.
  BhProblemDef merged = *this;  // assignment: no global direction markers
  merged.clearIncludes();
  bool first = true;
  for (const auto& sub : subs) {
    const int sysVarIdOffset = sub->include.sysVarIdOffset;
    const int varOffset = sysVarIdOffset >= 0 ? sysVarIdOffset : merged.sysVars().count();
    if (first) merged.dropNullSlots();  // the includer's slots count for the first offset
    first = false;
    merged.appendMerged(sub->def, sub->include.bodyNameSuffix, sub->include.bodyIdOffset,
                        varOffset);
  }
  merged.numberMarkersInOrder();
  *this = std::move(merged);
  return true;
}
