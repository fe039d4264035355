#pragma once

// The body definition, or model file (".bdf"): the numbers a problem
// definition leaves open for one subject. Per body its base matrix and, for
// bodies with type-one or type-two variables, the type-one vector; per
// marker its position in its body's local frame. The file holds no body tree
// and no marker-to-body assignment: it is always read against a
// BhProblemDef, which gives the body flags.
//
// BhBodyDef, fields in order:
//   problemDef      BhProblemDef*, not owned (null after construction)
//   cameras         number of per-camera lines after every real marker
//   strict          body-count mismatch is an error (true) or a warning
//   bodies          BhOwnedArray<BhBDBody>; a slot is null when reading
//                   stopped before the body was read
//   real markers, second markers (no file section; not searched, not
//   merged), fixed markers, double markers, artificial markers (two entries
//   per pair: first point, second point) - each BhOwnedArray<BhBDMarker>
//   includes        BhOwnedList<BhBodyDef::Include>, in file order
//
// File layout (each line ends with "\n"):
//   Kel Model File
//   v1.00
//   2    ; # of cameras
//   1    ; # of bodies
//    hip                                  one blank and the body name
//     1.000000    0.000000    0.000000    four rows, fixed with six decimals:
//     0.000000    1.000000    0.000000    row k (1-3) is column k of the
//     0.000000    0.000000    1.000000    rotation (elements k-1, k+3, k+7),
//     0.000000    0.000000    100.000000  row 4 the translation (12, 13, 14)
//     1.500000                            type-one length (body flag 1)
//     0.000000  1.000000  0.000000        direction (body flag 1 or 2)
//   1    ; # of real points
//     1   0.5   1.25   -3                 number and x y z (six significant
//          1         30      15.0         digits); one line per camera
//          1         30      15.0
//   0    ; # of fixed points              (trailing blank after "points")
//   0    ; # of double points
//   0    ; # of artificial pairs           then two marker lines per pair
//   INCLUDE {                             any number of include blocks
//     FILE_NAME: $QUARN_DATA_DIR/model/arm.bdf
//                                       (the path as BtStr::pathToStore
//                                       gives it for the data-directory
//                                       variable: it reads back unchanged)
//     BODY_NAME_SUFFIX: _l                only when the suffix is not null
//   }
//
// Reading (messages on globalErrorChain; callers judge a read by whether its
// newest message is an error): every error ends the read and clears the
// definition, except a body that the problem definition lacks and a zero
// type-one length (the bodies read before stay, later slots are null) and a
// cancelled read (the section being read is cut to its records; warning
// "Read aborted."). Counts are checked before they size anything: a negative
// body count or one larger than the bytes left in the input is unreadable.
// Numbers are read as doubles and stored as floats; one beyond the float
// range is unreadable. Any line longer than kBtMaxLineLength, the header
// line included, ends the read with reportLongLine's message, naming the
// file and the line; the input is not read past it.
//
// Includes: BhBodyDef::resolveIncludes reads every included file (with its
// record's suffix on the problem-definition lookups, resolving its includes
// in turn) and merges: bodies take their record's suffix, marker numbers
// are shifted so the numbering runs kind by kind (real, fixed, double,
// artificial), the includer's before the included. A file that includes
// itself fails with "Body definition '<path>' includes itself.".

#include <iosfwd>

#include "formats/model/bh_model_support.h"
#include "formats/model/bh_problem_def.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/numerics/bt_geometry.h"

// "Kel Model File".
extern const BtStr bodyDefinitionFileMagic;
constexpr float kBodyDefinitionVersion = 1.0f;

struct BhBDBody {
  BtStr name;                // as written in the file (no suffix)
  BtCoordSystem baseMatrix;  // identity after construction
  float typeOneLength = 0.0f;
  float typeOneDirection[3] = {0.0f, 0.0f, 0.0f};

  BtPoint direction() const {
    return BtPoint{typeOneDirection[0], typeOneDirection[1], typeOneDirection[2]};
  }
  // Equal names, every matrix element within 0.0005, exactly equal type-one
  // length and direction.
  bool operator==(const BhBDBody& other) const;
  bool operator!=(const BhBDBody& other) const { return !(*this == other); }
};

struct BhBDMarker {
  int number = 0;  // the problem definition's marker id
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  BtPoint position() const { return BtPoint{x, y, z}; }
  // Same number and exactly equal coordinates (a NaN never matches).
  bool operator==(const BhBDMarker& other) const {
    return number == other.number && x == other.x && y == other.y && z == other.z;
  }
};

class BhBodyDef {
 public:
  struct Include {
    BtStr fileName;             // FILE_NAME, environment references expanded
    BtStr bodyNameSuffix = "";  // BODY_NAME_SUFFIX; may be null when made by code

    bool operator==(const Include& other) const {
      return fileName == other.fileName && bodyNameSuffix == other.bodyNameSuffix;
    }
  };

  BhBodyDef() = default;
  // A copy of everything but the strict flag, which is set as in a fresh
  // definition.
  BhBodyDef(const BhBodyDef& other) { assignFrom(other); }
  BhBodyDef& operator=(const BhBodyDef& other);
  ~BhBodyDef() = default;

  // Deletes bodies, markers and includes; keeps the problem-definition
  // pointer, the camera count and the strict flag.
  void clear();
  // clear, then copies of the other's problem-definition pointer, camera
  // count, bodies, markers and includes (not the strict flag).
  void assignFrom(const BhBodyDef& other);

  // --- Content -------------------------------------------------------------------
  const BhProblemDef* problemDef() const { return problemDef_; }
  void setProblemDef(const BhProblemDef* def) { problemDef_ = def; }
  int cameraCount() const { return cameras_; }
  void setCameraCount(int cameras) { cameras_ = cameras; }
  bool isStrict() const { return strict_; }
  void setStrict(bool strict) { strict_ = strict; }

  const BhOwnedArray<BhBDBody>& bodies() const { return bodies_; }
  const BhOwnedArray<BhBDMarker>& realMarkers() const { return realMarkers_; }
  const BhOwnedArray<BhBDMarker>& secondMarkers() const { return secondMarkers_; }
  const BhOwnedArray<BhBDMarker>& fixedMarkers() const { return fixedMarkers_; }
  const BhOwnedArray<BhBDMarker>& doubleMarkers() const { return doubleMarkers_; }
  const BhOwnedArray<BhBDMarker>& artificialMarkers() const { return artificialMarkers_; }
  const BhOwnedList<Include>& includes() const { return includes_; }
  BhOwnedArray<BhBDBody>& bodies() { return bodies_; }
  BhOwnedArray<BhBDMarker>& realMarkers() { return realMarkers_; }
  BhOwnedArray<BhBDMarker>& secondMarkers() { return secondMarkers_; }
  BhOwnedArray<BhBDMarker>& fixedMarkers() { return fixedMarkers_; }
  BhOwnedArray<BhBDMarker>& doubleMarkers() { return doubleMarkers_; }
  BhOwnedArray<BhBDMarker>& artificialMarkers() { return artificialMarkers_; }
  BhOwnedList<Include>& includes() { return includes_; }

  // --- Reading and writing (bh_body_def.cpp) -------------------------------------------
  // Each answers true when the whole file was read (and its includes resolved
  // when asked); otherwise the messages are on globalErrorChain.
  bool read(const BtStr& path, const BhProblemDef* def, bool resolveIncludes);
  // Bodies are looked up in def under their written name + suffix.
  bool readWithSuffix(const BtStr& path, const BhProblemDef* def, const BtStr& suffix,
                      bool resolveIncludes);
  bool readBound(const BtStr& path, bool resolveIncludes);
  // From the header through the INCLUDE blocks.
  bool readStream(std::istream& is, const BhProblemDef* def, const BtStr& suffix);
  // readStream with no suffix, then includes when asked, then the body count
  // check.
  bool readStreamChecked(std::istream& is, const BhProblemDef* def, bool resolveIncludes);
  // The same with the stored problem definition; answers true when the
  // newest message is then an error.
  bool readStreamBound(std::istream& is, bool resolveIncludes);
  bool readHeader(std::istream& is);
  bool probeFile(const BtStr& path);
  // Reads INCLUDE blocks to the end of the input; the include list is
  // replaced only when all of them read.
  bool readIncludes(std::istream& is);
  bool resolveIncludes(const BhProblemDef* def);
  // An unpaired artificial entry cannot be written readably: write then
  // pushes an error and writes nothing.
  bool write(std::ostream& os, const BhProblemDef* def) const;
  bool writeFile(const BtStr& path, const BhProblemDef* def) const;
  // Pushes two messages (errors when strict, else warnings) when count
  // differs from the problem definition's number of bodies.
  void checkBodyCount(int count, const BhProblemDef* def) const;

  // --- Lookups ---------------------------------------------------------------------------
  // The first marker with that number in the real, fixed, double and
  // artificial arrays, in this order; null when none.
  const BhBDMarker* findMarker(int number) const;
  // The first body of exactly that name; null when none.
  const BhBDBody* findBody(const BtStr& name) const;

  // --- Comparison, queries, editing, checks (bh_body_def_edit.cpp) ------------------------
  // Bodies, real, fixed, double, artificial markers and includes; not the
  // problem-definition pointer, cameras, strict flag or second markers.
  bool operator==(const BhBodyDef& other) const;
  bool operator!=(const BhBodyDef& other) const { return !(*this == other); }

  bool hasNoElements() const;
  bool isEmpty() const { return includes_.isEmpty() && hasNoElements(); }
  int maxMarkerNumber() const;
  int lastRealNumber() const;
  int markerCount() const;
  int compareBodyCount(const BhProblemDef* def) const;
  int compareBodyCount() const { return compareBodyCount(problemDef_); }
  int compareMarkerCount(const BhProblemDef* def) const;
  int compareMarkerCount() const { return compareMarkerCount(problemDef_); }
  bool realFirstNumberIsOne() const;
  bool fixedFirstNumberIsOne() const;
  bool doubleFirstNumberIsOne() const;
  bool artificialFirstNumberIsOne() const;
  bool realNumbersConsecutive() const;
  bool fixedNumbersConsecutive() const;
  bool doubleNumbersConsecutive() const;
  bool artificialNumbersConsecutive() const;
  bool firstMarkerIsOne() const;
  bool markersConsecutive() const;
  // For each body with a later namesake: the body, then each later namesake.
  BtDArray<const BhBDBody*> duplicateBodyNames() const;

  void appendBody(const BhBDBody& body) { bodies_.appendCopy(body); }
  void setBodies(const BtArray<BhBDBody*>& bodies) { bodies_.assignCopies(bodies); }
  void setBodies(const BtArray<BhBDBody>& bodies);
  void removeBodies(const BtDArray<BtStr>& names);
  void appendRealMarker(const BhBDMarker& marker) { realMarkers_.appendCopy(marker); }
  void appendSecondMarker(const BhBDMarker& marker) { secondMarkers_.appendCopy(marker); }
  void appendArtificialPair(const BhBDMarker& first, const BhBDMarker& second);
  void insertRealMarker(const BhBDMarker& marker);
  void removeRealMarker(int number);
  void removeLastRealMarker();
  void removeMarkers(const BtDArray<int>& numbers);
  void setRealMarkers(const BtArray<BhBDMarker*>& m) { realMarkers_.assignCopies(m); }
  void setSecondMarkers(const BtArray<BhBDMarker*>& m) { secondMarkers_.assignCopies(m); }
  void setFixedMarkers(const BtArray<BhBDMarker*>& m) { fixedMarkers_.assignCopies(m); }
  void setDoubleMarkers(const BtArray<BhBDMarker*>& m) { doubleMarkers_.assignCopies(m); }
  void setArtificialMarkers(const BtArray<BhBDMarker*>& m) { artificialMarkers_.assignCopies(m); }
  void clearFixedMarkers() { fixedMarkers_.deleteAll(); }
  void clearDoubleMarkers() { doubleMarkers_.deleteAll(); }
  // Every marker takes map[number - 1] (numbers outside the map stay), then
  // each array is sorted by number.
  void renumberMarkers(const BtDArray<int>& map);
  void clearIncludes() { includes_.clear(); }
  void appendIncludeSuffix(const BtStr& text);

  // Against the stored problem definition; pushes the first failure on
  // globalErrorChain.
  bool validate() const;
  bool checkRealMarkerIds(ErrorChain* chain) const;
  static bool crossCheck(const BhProblemDef& def, const BhBodyDef& bodyDef, ErrorChain* chain);

 private:
  const BhProblemDef* problemDef_ = nullptr;
  int cameras_ = 0;
  bool strict_ = true;
  BhOwnedArray<BhBDBody> bodies_;
  BhOwnedArray<BhBDMarker> realMarkers_;
  BhOwnedArray<BhBDMarker> secondMarkers_;
  BhOwnedArray<BhBDMarker> fixedMarkers_;
  BhOwnedArray<BhBDMarker> doubleMarkers_;
  BhOwnedArray<BhBDMarker> artificialMarkers_;
  BhOwnedList<Include> includes_;
};

// Sets target (a fresh definition) to a's and b's bodies and markers, a's
// with suffix sa and b's with sb on body names, marker numbers shifted so
// the numbering runs kind by kind with a before b.
void mergeBodyDefinitions(BhBodyDef& target, const BhBodyDef& a, const BhBodyDef& b,
                          const BtStr& sa, const BtStr& sb);

// The id of the first problem-definition body whose name equals name
// without regard to case; -1 when none.
int problemDefBodyId(const BtStr& name, const BtArray<BhPDDBodyMap*>& bodies);
