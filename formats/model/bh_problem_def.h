#pragma once

// The problem definition: the kinematic model a capture is solved against.
//
// Content of a BhProblemDef, in this order:
//   1. system variables   BhOwnedArray<BhPDDSysVar>   the quantities a solution
//                                                      determines, ids 1, 2, ...
//   2. bodies             BhOwnedArray<BhPDDBodyMap>  a tree by parent names;
//                                                      "ReferenceSystemZero" is
//                                                      the world
//   3. fix markers        BhOwnedArray<BhPDDFixMarker>
//   4. real markers       BhOwnedArray<BhPDDRealMarker>
//   5. global direction   BhOwnedArray<BhPDDGlobalDirectionMarker> (no file
//      markers                                         holds them; not copied
//                                                      by assignment, not
//                                                      compared)
//   6. double markers     BhOwnedArray<BhPDDDoubleMarker>
//   7. artificial markers BhOwnedArray<BhPDDArtificialMarker> (pairs of points)
//   8. includes           BhOwnedList<BhProblemDef::Include>, in file order
// Every array owns its elements. A slot is null only transiently (while a
// body is removed); lookups skip null slots.
//
// Body transformations: each body has six transformations, numbered 1 to 6,
// applied in the body's transformation order; mapping i (from 0) drives
// transformation i + 1. A mapping's id > 0 names the system variable that
// drives it; 0 means none; -1 a constant; -2 or less a constant plus
// (-id - 1) linear-combination terms (variable, coefficient).
//
// Marker ids form one numbering over all marker kinds (validation in
// bh_problem_def_check.cpp); an artificial marker is a pair of points whose
// first point is its id. Ids read from files are not range-checked: every
// operation that shifts ids wraps around instead of overflowing, and every
// table indexed by an id ignores ids outside it.
//
// The file format and its reader and writer are in bh_problem_def_file.cpp,
// the checks in bh_problem_def_check.cpp, the include resolution and merging
// in bh_problem_def_merge.cpp. Messages go to globalErrorChain.

#include <iosfwd>

#include "formats/model/bh_model_support.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_double_linked_list.h"
#include "toolkit/core/bt_str.h"

// The parent name of a body attached to the world.
extern const BtStr kReferenceSystemZero;  // "ReferenceSystemZero"

// One system variable.
struct BhPDDSysVar {
  int id = 0;         // 1-based in a consistent definition
  BtStr description;  // trimmed; at most 79 characters when read

  bool operator==(const BhPDDSysVar& other) const {
    return id == other.id && description == other.description;
  }
};

// The mapping of one body transformation onto system variables.
template <class T>
struct BhBasicVarMapping {
  struct Term {
    int sysVar = 0;  // 1-based system variable
    T coefficient = T();
  };

  int id = 0;        // > 0 variable; 0 none; -1 constant; <= -2 terms
  T constant = T();  // meaningful when id < 0
  BhOwnedList<Term> terms;

  // Same id; for a negative id exactly equal constants; the same terms in
  // order (variable and exactly equal coefficient).
  bool operator==(const BhBasicVarMapping& other) const;
  bool operator!=(const BhBasicVarMapping& other) const { return !(*this == other); }

  void appendTerm(int sysVar, T coefficient);
  // Number of terms an id announces: (-id - 1) for id <= -2, else 0.
  static long long announcedTermCount(int id);

  // One mapping entry of the problem definition file (bh_problem_def_file).
  // read: highest is the number of system variables; false after pushing
  // the entry's message. The rest of the line is skipped after the entry.
  bool read(std::istream& is, int highest);
  // " " + id (width 3); for a negative id a new line, " " and the constant;
  // for an id <= -2 per term a new line, four blanks, the variable, three
  // blanks and the coefficient. No final line end.
  void write(std::ostream& os) const;
};

template <class T>
bool BhBasicVarMapping<T>::operator==(const BhBasicVarMapping& other) const {
  if (id != other.id) return false;
  if (id < 0 && !(constant == other.constant)) return false;
  return terms.equals(other.terms, [](const Term& a, const Term& b) {
    return a.sysVar == b.sysVar && a.coefficient == b.coefficient;
  });
}

template <class T>
void BhBasicVarMapping<T>::appendTerm(int sysVar, T coefficient) {
  terms.appendCopy(Term{sysVar, coefficient});
}

template <class T>
long long BhBasicVarMapping<T>::announcedTermCount(int id) {
  return id <= -2 ? -static_cast<long long>(id) - 1 : 0;
}

using BhVarMapping = BhBasicVarMapping<float>;

// Reads one linear-combination term (variable from 1 to highest, then the
// coefficient); false after pushing its message.
bool readMappingTerm(std::istream& is, int highest, BhVarMapping::Term* term);

// One body of the model.
struct BhPDDBodyMap {
  static constexpr int kTransformationCount = 6;
  static constexpr int kTypeOneFlag = 1;
  static constexpr int kTypeTwoFlag = 2;

  BtStr name;
  BtStr parent;                     // kReferenceSystemZero for a root
  int id = -1;                      // "graphics #" in the file
  int type = 0;                     // kTypeOneFlag | kTypeTwoFlag
  BtDArray<int> order;              // six transformation numbers 1..6
  BtDArray<BhVarMapping> mappings;  // six; element 0 is transformation 1
  int typeOneVar = 0;
  int typeTwoVar = 0;

  // Order 0,0,0,0,0,0 and six empty mappings.
  BhPDDBodyMap();

  bool operator==(const BhPDDBodyMap& other) const;
  bool operator!=(const BhPDDBodyMap& other) const { return !(*this == other); }

  // Ascending, each once: positive mapping ids, term variables, and the
  // type-one and type-two variables when positive.
  BtDArray<int> usedSysVarIds() const;
  bool usesSysVar(int id) const;

  // Mapping i (0-based) becomes a copy of mapping.
  void setMapping(int i, const BhVarMapping& mapping);
  // The same with the transformation number (1-based).
  void setTransformationMapping(int transformation, const BhVarMapping& mapping);
  // Mapping i (0-based) is driven directly by sysVarId (constant 0, no terms).
  void setDirectMapping(int i, int sysVarId);
  // map[v - 1] is the new id of variable v. Positive mapping ids, term
  // variables and non-zero type-one/two variables take their new ids; a
  // reference outside the map stays as it is.
  void renumberSysVars(const BtDArray<int>& map);
};

// Marker base: no virtual operations.
struct BhPDDMarker {
  int id = 0;
  float weight = 0.0f;
};

// The root of the marker classes; each class answers true only for its kind.
class BhPDDFixMarker : public BhPDDMarker {
 public:
  BhPDDFixMarker() = default;
  BhPDDFixMarker(int markerId, float markerWeight, const BtStr& body);
  BhPDDFixMarker(const BhPDDFixMarker&) = default;
  BhPDDFixMarker& operator=(const BhPDDFixMarker&) = default;
  virtual ~BhPDDFixMarker() = default;

  virtual bool isFixMarker() const { return true; }
  virtual bool isRealMarker() const { return false; }
  virtual bool isDoubleMarker() const { return false; }
  virtual bool isArtificialMarker() const { return false; }

  // Id, exactly equal weight (NaN never matches) and body name.
  bool operator==(const BhPDDFixMarker& other) const { return baseEquals(other); }

  BtStr bodyName;

 protected:
  bool baseEquals(const BhPDDFixMarker& other) const {
    return id == other.id && weight == other.weight && bodyName == other.bodyName;
  }
};

class BhPDDRealMarker : public BhPDDFixMarker {
 public:
  BhPDDRealMarker() = default;
  BhPDDRealMarker(int markerId, int prediction, float markerWeight, const BtStr& body);
  bool isFixMarker() const override { return false; }
  bool isRealMarker() const override { return true; }
  bool operator==(const BhPDDRealMarker& other) const {
    return baseEquals(other) && predictionType == other.predictionType;
  }

  int predictionType = 0;
};

class BhPDDDoubleMarker : public BhPDDFixMarker {
 public:
  BhPDDDoubleMarker() = default;
  BhPDDDoubleMarker(int markerId, int otherId, float markerWeight, const BtStr& body);
  bool isFixMarker() const override { return false; }
  bool isDoubleMarker() const override { return true; }
  bool operator==(const BhPDDDoubleMarker& other) const {
    return baseEquals(other) && doubleId == other.doubleId;
  }

  int doubleId = 0;
};

// A pair of points: id is the first point, on bodyName; secondId is the
// second, on secondBodyName.
class BhPDDArtificialMarker : public BhPDDFixMarker {
 public:
  BhPDDArtificialMarker() = default;
  BhPDDArtificialMarker(int firstId, int secondPointId, float markerWeight, const BtStr& firstBody,
                        const BtStr& secondBody);
  bool isFixMarker() const override { return false; }
  bool isArtificialMarker() const override { return true; }
  bool operator==(const BhPDDArtificialMarker& other) const {
    return baseEquals(other) && secondId == other.secondId &&
           secondBodyName == other.secondBodyName;
  }

  int secondId = 0;
  BtStr secondBodyName;
};

// No reader produces these; they are carried by the operations that say so.
struct BhPDDGlobalDirectionMarker {
  int id = 0;
  std::uint32_t extra = 0;  // copied with the marker, never interpreted
  BtStr bodyName;
};

// Adds delta to the id and the second point id of every marker.
void shiftArtificialMarkerIds(BtArray<BhPDDArtificialMarker*>& markers, int delta);

class BhProblemDef {
 public:
  // One INCLUDE section of the file.
  struct Include {
    BtStr fileName;             // FILE_NAME; null until given
    BtStr bodyNameSuffix = "";  // BODY_NAME_SUFFIX
    int bodyIdOffset = 0;       // BODY_ID_OFFSET
    int sysVarIdOffset = -1;    // SYS_VAR_ID_OFFSET; -1: after the includer's

    bool operator==(const Include& other) const {
      return fileName == other.fileName && bodyNameSuffix == other.bodyNameSuffix &&
             bodyIdOffset == other.bodyIdOffset && sysVarIdOffset == other.sysVarIdOffset;
    }
  };

  BhProblemDef() = default;
  BhProblemDef(const BhProblemDef& other) { *this = other; }
  // Moving hands everything over, global direction markers included.
  BhProblemDef(BhProblemDef&& other) noexcept = default;
  BhProblemDef& operator=(BhProblemDef&& other) noexcept = default;
  // Deep copies of everything except the global direction markers, which the
  // target no longer has afterwards.
  BhProblemDef& operator=(const BhProblemDef& other);
  ~BhProblemDef() = default;

  // Deletes every element and include record.
  void clear();

  // Equal system variables, bodies, fix, real, double and artificial markers
  // (per index) and includes (per position); global direction markers are
  // not compared.
  bool operator==(const BhProblemDef& other) const;
  bool operator!=(const BhProblemDef& other) const { return !(*this == other); }

  // --- Content -------------------------------------------------------------------
  const BhOwnedArray<BhPDDSysVar>& sysVars() const { return sysVars_; }
  const BhOwnedArray<BhPDDBodyMap>& bodies() const { return bodies_; }
  const BhOwnedArray<BhPDDFixMarker>& fixMarkers() const { return fixMarkers_; }
  const BhOwnedArray<BhPDDRealMarker>& realMarkers() const { return realMarkers_; }
  const BhOwnedArray<BhPDDGlobalDirectionMarker>& globalDirectionMarkers() const {
    return globalDirectionMarkers_;
  }
  const BhOwnedArray<BhPDDDoubleMarker>& doubleMarkers() const { return doubleMarkers_; }
  const BhOwnedArray<BhPDDArtificialMarker>& artificialMarkers() const {
    return artificialMarkers_;
  }
  const BhOwnedList<Include>& includes() const { return includes_; }

  BhOwnedArray<BhPDDSysVar>& sysVars() { return sysVars_; }
  BhOwnedArray<BhPDDBodyMap>& bodies() { return bodies_; }
  BhOwnedArray<BhPDDFixMarker>& fixMarkers() { return fixMarkers_; }
  BhOwnedArray<BhPDDRealMarker>& realMarkers() { return realMarkers_; }
  BhOwnedArray<BhPDDGlobalDirectionMarker>& globalDirectionMarkers() {
    return globalDirectionMarkers_;
  }
  BhOwnedArray<BhPDDDoubleMarker>& doubleMarkers() { return doubleMarkers_; }
  BhOwnedArray<BhPDDArtificialMarker>& artificialMarkers() { return artificialMarkers_; }
  BhOwnedList<Include>& includes() { return includes_; }

  // --- Queries ("first" is the lowest index; ids compared exactly) ------------------
  const BhPDDBodyMap* findBody(const BtStr& name) const;  // exact name
  BhPDDBodyMap* findBody(const BtStr& name);
  bool hasBody(const BtStr& name) const { return findBody(name) != nullptr; }
  // Index of the first body of that name; -1 and *notFound true when none.
  int bodyIndex(const BtStr& name, bool* notFound) const;
  const BhPDDBodyMap* bodyById(int id) const;
  const BhPDDSysVar* sysVarById(int id) const;
  const BhPDDSysVar* sysVarByDescription(const BtStr& description) const;
  const BhPDDRealMarker* realMarkerById(int id) const;
  const BhPDDArtificialMarker* artificialMarkerById(int id) const;  // first point
  int realMarkerIndex(int id) const;                                // -1 when none
  int artificialMarkerIndex(int id) const;                          // -1 when none
  bool hasRealMarker(int id) const;
  bool hasFixMarker(int id) const;
  bool hasDoubleMarker(int id) const;
  int maxSysVarId() const;  // 0 when none
  int maxBodyId() const;    // 0 when none
  // Over real, global direction, fix, double markers and both points of the
  // artificial ones; 0 when none.
  int maxMarkerId() const;
  // real + global direction + fix + double + 2 x artificial.
  int markerCount() const;
  bool hasNoElements() const;  // all seven arrays empty
  bool isEmpty() const { return includes_.isEmpty() && hasNoElements(); }
  bool isIncludesOnly() const { return !includes_.isEmpty() && hasNoElements(); }
  bool usesConstantMappings() const;  // some mapping has a negative id
  BtDArray<const BhPDDRealMarker*> realMarkersOnBody(const BtStr& name) const;
  // Per artificial marker: its id when its first body is name, else its
  // second id when its second body is name.
  BtDArray<int> artificialPointsOnBody(const BtStr& name) const;
  // In body order, the name of every body that a later body shares.
  BtDArray<BtStr> duplicateBodyNames() const;
  // The ids 1 .. maxSysVarId() that no body references, ascending.
  BtDArray<int> unreferencedSysVarIds() const;
  bool hasUnreferencedSysVars() const { return !unreferencedSysVarIds().isEmpty(); }
  bool anyBodyUsesSysVar(int id) const;

  // --- Editing -------------------------------------------------------------------------
  // Appends a body of type 0, order 1 2 3 6 5 4 and six empty mappings.
  BhPDDBodyMap& addBody(const BtStr& name, const BtStr& parent, int id);
  // Renames the body and every reference to it (children's parents, marker
  // bodies). Nothing happens when there is no body of that name.
  void renameBody(const BtStr& oldName, const BtStr& newName);
  // Removes the first body of that name, all its descendants and every
  // real, fix, double and artificial marker on a removed body. A cycle in the
  // parent names ends the walk; every body on it is removed once.
  void removeBody(const BtStr& name);
  // Deletes every body whose name is listed; markers and children stay.
  void removeBodies(const BtDArray<BtStr>& names);
  // Deletes the listed variables; mappings driven by one get id 0, terms of
  // one are dropped (the mapping's id then announces the remaining terms).
  // Type-one and type-two variables stay.
  void removeSysVars(const BtDArray<int>& ids);
  // Deletes the real, global direction, fix and double markers with a listed
  // id and the artificial markers whose first point is listed.
  void removeMarkers(const BtDArray<int>& ids);
  void appendRealMarker(const BhPDDRealMarker& marker) { realMarkers_.appendCopy(marker); }
  void appendArtificialMarker(const BhPDDArtificialMarker& marker) {
    artificialMarkers_.appendCopy(marker);
  }
  void appendGlobalDirectionMarker(const BhPDDGlobalDirectionMarker& marker) {
    globalDirectionMarkers_.appendCopy(marker);
  }
  // Inserts a copy before the first real marker with an id >= marker.id;
  // the later real markers, every fix and double marker and both points of
  // every artificial marker are raised by 1.
  void insertRealMarker(const BhPDDRealMarker& marker);
  void removeRealMarker(int id);  // the first with that id; none: nothing
  void removeLastRealMarker();
  void setSysVars(const BtArray<BhPDDSysVar*>& v) { sysVars_.assignCopies(v); }
  void setBodies(const BtArray<BhPDDBodyMap*>& v) { bodies_.assignCopies(v); }
  void setFixMarkers(const BtArray<BhPDDFixMarker*>& v) { fixMarkers_.assignCopies(v); }
  void setRealMarkers(const BtArray<BhPDDRealMarker*>& v) { realMarkers_.assignCopies(v); }
  void setGlobalDirectionMarkers(const BtArray<BhPDDGlobalDirectionMarker*>& v) {
    globalDirectionMarkers_.assignCopies(v);
  }
  void setDoubleMarkers(const BtArray<BhPDDDoubleMarker*>& v) { doubleMarkers_.assignCopies(v); }
  void setArtificialMarkers(const BtArray<BhPDDArtificialMarker*>& v) {
    artificialMarkers_.assignCopies(v);
  }
  void clearFixMarkers() { fixMarkers_.deleteAll(); }
  void clearDoubleMarkers() { doubleMarkers_.deleteAll(); }
  // From a list whose data are BhPDDSysVar* (copied; null entries skipped).
  void setSysVarsFromList(const BtDoubleLinkedList& list);
  void appendSysVars(const BtArray<BhPDDSysVar>& vars);
  void clearIncludes() { includes_.clear(); }
  void addInclude(const BtStr& fileName, const BtStr& suffix, int bodyIdOffset, int sysVarIdOffset);
  void appendIncludeSuffix(const BtStr& text);
  // Ids 1, 2, ... in array order, applied to every body; returns the map
  // (element old id - 1 holds the new id).
  BtDArray<int> renumberSysVars();

  // --- File (bh_problem_def_file.cpp) ----------------------------------------------------
  // Reads the file at path (compressed variants too). True when the whole
  // file was read; otherwise the messages are on globalErrorChain (a
  // cancelled read ends with the warning "Read aborted." newest).
  bool read(const BtStr& path, bool resolveIncludes);
  bool readStream(std::istream& is, bool resolveIncludes);
  // Reads INCLUDE blocks to the end of the input; the include list is
  // replaced only when all of them read.
  bool readIncludes(std::istream& is);
  bool writeFile(const BtStr& path) const;
  bool write(std::ostream& os) const;
  void writeSections(std::ostream& os) const;

  // --- Checks (bh_problem_def_check.cpp) ---------------------------------------------------
  // Pushes the message of the first failing check; true when consistent.
  bool validate(ErrorChain* chain = &globalErrorChain) const;
  bool checkRealMarkers(ErrorChain* chain = &globalErrorChain) const;
  bool checkParents() const;
  bool sysVarDescriptionsUnique() const;
  // The first duplicated name in byte order goes to *duplicate when given.
  bool bodyNamesUnique(BtStr* duplicate = nullptr) const;
  bool markerIdsStartAtOne() const;
  bool markerIdsConsecutive() const;
  bool realMarkerIdsConsecutive() const;
  bool globalDirectionMarkerIdsConsecutive() const;
  bool fixMarkerIdsConsecutive() const;
  bool doubleMarkerIdsConsecutive() const;
  bool artificialMarkerIdsConsecutive() const;
  bool firstRealMarkerIsOne() const;             // the kind must not be empty
  bool firstGlobalDirectionMarkerIsOne() const;  // the kind must not be empty
  bool firstFixMarkerIsOne() const;              // the kind must not be empty
  bool firstDoubleMarkerIsOne() const;           // the kind must not be empty
  bool artificialMarkersStartAtOne() const;
  bool sysVarIdsStartAtOne() const;
  bool sysVarIdsConsecutive() const;
  bool artificialSecondPointsDistinct() const;
  BtDArray<const BhPDDFixMarker*> fixMarkersOnUnknownBodies() const;
  BtDArray<const BhPDDRealMarker*> realMarkersOnUnknownBodies() const;
  BtDArray<const BhPDDGlobalDirectionMarker*> globalDirectionMarkersOnUnknownBodies() const;
  BtDArray<const BhPDDDoubleMarker*> doubleMarkersOnUnknownBodies() const;
  BtDArray<const BhPDDArtificialMarker*> artificialMarkersOnUnknownBodies() const;

  // --- Includes (bh_problem_def_merge.cpp) ----------------------------------------------------
  // Replaces the definition by the merge of itself and its included files
  // (read with their includes resolved). False after a failure, which leaves
  // the definition as it was.
  bool resolveIncludes();
  // Sets this (fresh) definition to the merge of base and included.
  void mergeInclude(const BhProblemDef& base, const BhProblemDef& included, const BtStr& baseSuffix,
                    const BtStr& includedSuffix, int bodyIdOffset, int sysVarIdOffset);

 private:
  // Appends copies of other's non-null records: names and parents (except
  // "ReferenceSystemZero") and marker body names take the suffix, body ids
  // rise by bodyIdOffset, variable ids and references by varOffset.
  void appendMerged(const BhProblemDef& other, const BtStr& suffix, int bodyIdOffset,
                    int varOffset);
  // Numbers the markers 1, 2, ... in the renumbering order.
  void numberMarkersInOrder();
  // Removes the null slots of every record array.
  void dropNullSlots();

  BhOwnedArray<BhPDDSysVar> sysVars_;
  BhOwnedArray<BhPDDBodyMap> bodies_;
  BhOwnedArray<BhPDDFixMarker> fixMarkers_;
  BhOwnedArray<BhPDDRealMarker> realMarkers_;
  BhOwnedArray<BhPDDGlobalDirectionMarker> globalDirectionMarkers_;
  BhOwnedArray<BhPDDDoubleMarker> doubleMarkers_;
  BhOwnedArray<BhPDDArtificialMarker> artificialMarkers_;
  BhOwnedList<Include> includes_;
};
