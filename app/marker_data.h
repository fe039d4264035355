#pragma once

// Optical side of the calibration: the body's local marker positions and the
// marker frames reconstructed from the capture's camera rays.
//
// `Vector` is one marker position, local or global: three floats x, y, z.
//
// `MarkerFrame` is one frame of reconstructed markers:
//   frameNumber  the raw data's frame number minus 1 (raw frame 1 is frame 0);
//   positions    one global position per marker id, in marker-id order;
//   visible      one flag per marker id; true when the position was
//                reconstructed in this frame. A position whose flag is false
//                keeps whatever value it held before.
// Both arrays are sized by the caller to the number of marker ids. A take's
// frames are kept in a `MarkerFrames` (two contiguous arrays) and read
// through `MarkerFrameView`s.
//
// Marker locals (`readMarkerLocals`): the ids of the body's real markers in
// problem-definition order and, in the same order, each marker's position in
// the body's local frame from the body definition.
//
// `MarkerDataReader` loads the raw camera data, the glob ids and the camera
// calibration of a project and then hands out the frames one after the other
// in increasing frame number. Per frame, every glob whose id is one of the
// marker ids becomes a ray (camera position and unit direction); a marker
// seen by at least two rays is placed at the least-squares point nearest to
// its rays and is visible; with fewer rays, or rays that do not determine a
// point (parallel rays), it is not visible.
//
// Inconsistent input never reads out of bounds:
//   - a glob-id record with more ids than its camera has globs in the raw
//     frame (a camera the raw frame lacks has none) pushes
//       "Frame <f> camera <c> has <n> globs in the raw data, but <m> globs in
//        the glob ID data."
//     and ends ray forming for that frame (the rays already formed stay);
//   - a glob that the calibration cannot turn into a ray (a camera without a
//     DLT or beyond the calibration's cameras, a non-finite position) gives
//     no ray;
//   - an id repeated in one camera's record gives a ray for its first glob
//     only, so no marker gets more rays than there are cameras.
//
// Messages are errors. The readers of the data files push theirs on the
// global chain; the messages named at each function go where it says.

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <ostream>
#include <span>

#include "formats/capture/bh_calibration_data.h"
#include "formats/capture/bh_glob_id.h"
#include "formats/capture/bh_raw_data.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/bt_worker_pool.h"
#include "toolkit/core/error_chain.h"

class BhBodyDef;
class BhProblemDef;
class BhProject;

struct Vector {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

struct MarkerFrame {
  int frameNumber = 0;
  BtDArray<Vector> positions;
  BtDArray<bool> visible;
};

// A read-only run of one frame's values (positions or flags) in marker-id
// order. It points into storage it does not own: a BtDArray or a
// MarkerFrames, which must outlive it.
template <class T>
class MarkerValues {
 public:
  MarkerValues() = default;
  MarkerValues(const T* values, int count) : values_(values), count_(count) {}
  // Implicit, so that a MarkerFrame's arrays stand for a view's values.
  MarkerValues(const BtDArray<T>& values)
      : values_(values.data()), count_(values.count()) {}

  int count() const { return count_; }
  bool isEmpty() const { return count_ == 0; }
  const T& operator[](int i) const { return values_[i]; }
  const T* begin() const { return values_; }
  const T* end() const { return values_ + count_; }

 private:
  const T* values_ = nullptr;
  int count_ = 0;
};

// One marker frame as the consumers read it: the fields of a MarkerFrame,
// pointing into a MarkerFrames or into a MarkerFrame (implicit, so that a
// single frame can be handed where a view is read).
struct MarkerFrameView {
  MarkerFrameView() = default;
  MarkerFrameView(const MarkerFrame& frame)
      : frameNumber(frame.frameNumber), positions(frame.positions), visible(frame.visible) {}
  MarkerFrameView(int number, MarkerValues<Vector> framePositions, MarkerValues<bool> frameVisible)
      : frameNumber(number), positions(framePositions), visible(frameVisible) {}

  int frameNumber = 0;
  MarkerValues<Vector> positions;
  MarkerValues<bool> visible;
};

// The marker frames of a take in two contiguous arrays, frame-major: frame
// k's positions and flags start at k * stride. A frame may hold fewer values
// than the stride (frames of differing lengths, from the BtDArray
// constructor); each frame keeps its own two counts. One allocation per
// array instead of two per frame keeps reading a long take's frames as fast
// per frame as a short one's.
class MarkerFrames {
 public:
  MarkerFrames() = default;
  // Copies the frames; the stride is the largest array among them. Implicit,
  // so that an array of single frames can be handed where frames are read.
  MarkerFrames(const BtDArray<MarkerFrame>& frames);

  // frameCount frames of markerCount zero positions and false flags, frame
  // numbers 0.
  void setSize(int frameCount, int markerCount);
  // Frame k takes the frame's number and values; each array is cut to the
  // stride.
  void set(int k, const MarkerFrame& frame);
  // Keeps the first frameCount frames (at most count()).
  void truncate(int frameCount);
  // Every position whose flag is false takes the same marker's position in
  // the frame before (zero in the first frame): what a frame filled over the
  // one before keeps. Frames read on their own are joined up this way.
  void carryHiddenPositions();
  // The frames at the indices (each within count()), in that order.
  MarkerFrames selection(const BtDArray<int>& indices) const;

  int count() const { return entries_.count(); }
  bool isEmpty() const { return entries_.isEmpty(); }
  int stride() const { return stride_; }
  MarkerFrameView operator[](int k) const {
    const Entry& entry = entries_[k];
    const std::size_t first = static_cast<std::size_t>(k) * static_cast<std::size_t>(stride_);
    return MarkerFrameView(entry.frameNumber,
                           MarkerValues<Vector>(positions_.data() + first, entry.positionCount),
                           MarkerValues<bool>(visible_.data() + first, entry.visibleCount));
  }

 private:
  struct Entry {
    int frameNumber = 0;
    int positionCount = 0;
    int visibleCount = 0;
  };

  BtDArray<Entry> entries_;
  BtDArray<Vector> positions_;
  BtDArray<bool> visible_;
  int stride_ = 0;
};

// At most `most` of the frames, spread evenly over them (every frame when
// there are no more).
MarkerFrames spreadFrames(const MarkerFrames& frames, int most);

// --- Marker locals ------------------------------------------------------------------

// The ids of the problem definition's real markers on the body, in
// problem-definition order. "No body <name> in the probdef." on chain and an
// empty array when the definition has no body of that name.
BtDArray<int> markerIdsOfBody(const BhProblemDef& def, const BtStr& bodyName, ErrorChain& chain);

// ids = markerIdsOfBody; locals = the body definition's position of each, in
// the same order. False with "No marker <id> in the body def." on chain when
// the body definition lacks one, or when markerIdsOfBody failed. A body
// without markers gives true and empty arrays.
bool markerLocalsOfBody(BtDArray<Vector>& locals, BtDArray<int>& ids, const BhProblemDef& def,
                        const BhBodyDef& bodyDef, const BtStr& bodyName, ErrorChain& chain);

// Reads the project, its problem definition (includes resolved) and its body
// definition (includes resolved), then markerLocalsOfBody. Pushes "No probdef
// specified in project." or "No bodydef specified in project." on chain when
// the project names none.
bool readMarkerLocals(BtDArray<Vector>& locals, BtDArray<int>& ids, const BtStr& projectPath,
                      const BtStr& bodyName, ErrorChain& chain);

// --- Marker frames --------------------------------------------------------------------

class MarkerDataReader {
 public:
  // The rays observing one marker in the current frame. Both arrays keep the
  // ray capacity (the largest camera number of the glob ids) as their length;
  // count says how many entries are valid. Directions are unit vectors.
  struct MarkerRays {
    BtDArray<float[3]> origins;
    BtDArray<float[3]> directions;
    int count = 0;
  };
  // One entry per marker id, in id order.
  using FrameRays = BtDArray<MarkerRays>;

  MarkerDataReader() = default;
  ~MarkerDataReader();
  MarkerDataReader(const MarkerDataReader&) = delete;
  MarkerDataReader& operator=(const MarkerDataReader&) = delete;

  // --- Loading (each ends with prepare) ---------------------------------------------------

  // Reads the project file and calls readFiles.
  bool read(const BtStr& projectPath, const BtDArray<int>& markerIds, ErrorChain& chain);
  // Like read, with the ids of the body's real markers taken from the
  // project's problem definition. Writes "probdef_path: <path>\n" to progress;
  // "No probdef in the project." on the global chain when there is none.
  bool readForBody(const BtStr& projectPath, const BtStr& bodyName, ErrorChain& chain,
                   std::ostream& progress = std::cerr);
  // Reads the project's raw data, glob ids and calibration, in this order.
  // "No raw data in the project.", "No glob ids in the project." or "No
  // calibration in the project." on the global chain for a missing path;
  // false with the warning "The raw data file '<path>' holds no cameras." on
  // chain for raw data without cameras.
  bool readFiles(const BhProject& project, const BtDArray<int>& markerIds, ErrorChain& chain);
  // Copies the three data sets and prepares.
  void assign(const BhRawData& rawData, const BhGlobIdSet& globIds,
              const BhCalibrationData& calibration, const BtDArray<int>& markerIds);
  // Sizes the rays to the marker ids, indexes the glob-id records by frame and
  // rewinds to before the first frame.
  void prepare(const BtDArray<int>& markerIds);

  // --- Walking the frames --------------------------------------------------------------------

  // Fills the next raw frame that exists (and has a glob-id index entry):
  // positions, visibility and the frame number (raw number - 1). False when
  // there is none. The frame's arrays must be sized to markerCount();
  // otherwise "There are <n> global positions, but <m> markers.\n" goes to
  // the standard error stream and the process ends with status 1.
  bool nextFrame(MarkerFrame& frame, ErrorChain& chain);
  // The number of frames nextFrame hands out after prepare, so that an array
  // of them can be made at once.
  int frameCount() const;
  // Which file gave no frame, for a message when frameCount() is 0 after
  // readFiles: "the raw data file '<path>' gives none", "the glob id file
  // '<path>' gives none", or, when each holds frames but none in common,
  // "the raw data file '<path>' and the glob id file '<path>' have none in
  // common".
  BtStr whichFileGivesNoFrame() const;

  // Every frame nextFrame hands out after prepare, in the same order and
  // with the same values and messages, into frames (sized here). The frames
  // are reconstructed side by side on the pool, each from its own rays; the
  // messages reach chain in frame order afterwards. The reader stands after
  // the last frame, as after nextFrame's last true.
  void readAllFrames(MarkerFrames& frames, BtWorkerPool& pool, ErrorChain& chain);

  // formRays and intersectRays for one raw frame and its glob-id records.
  void frameFrom(BtDArray<Vector>& positions, BtDArray<bool>& visible, const BhRDFrame& rawFrame,
                 std::span<BhGIDFrameCam* const> records, ErrorChain& chain);
  // The rays of every marker in one raw frame (see the top of this file).
  void formRays(const BhRDFrame& rawFrame, std::span<BhGIDFrameCam* const> records,
                ErrorChain& chain);
  // The same into rays of the caller's (sized as frameRays()).
  void formRays(FrameRays& rays, const BhRDFrame& rawFrame,
                std::span<BhGIDFrameCam* const> records, ErrorChain& chain) const;
  // Each marker with two or more rays is placed at the point nearest to them
  // and made visible; the others are made invisible, positions unchanged.
  static void intersectRays(const FrameRays& rays, BtDArray<Vector>& positions,
                            BtDArray<bool>& visible, const BtDArray<int>& markerIds);

  // --- State ---------------------------------------------------------------------------------
  int markerCount() const { return markerIds_.count(); }
  const BtDArray<int>& markerIds() const { return markerIds_; }
  const FrameRays& frameRays() const { return frameRays_; }
  int rayCapacity() const { return rayCapacity_; }
  unsigned currentFrameNumber() const { return currentFrame_; }
  const BhRawData& rawData() const { return rawData_; }
  const BhGlobIdSet& globIds() const { return globIds_; }
  const BhCalibrationData& calibration() const { return calibration_; }

 private:
  // Empties the index (which points into the glob-id set) and the set.
  void releaseGlobIds();
  // Whether the calibration can be asked for a ray of that camera index.
  bool calibrationHasCamera(int camera) const;
  // The first marker with that id, or -1.
  int markerIndexOf(int id) const;
  // The number of frames the glob-id index covers, and the records of frame
  // f (1 to indexedFrames()).
  int indexedFrames() const { return std::max(0, indexStarts_.count() - 1); }
  std::span<BhGIDFrameCam* const> recordsOfFrame(int frame) const;
  // Empty rays for every marker id, each with room for rayCapacity_ rays.
  FrameRays emptyRays() const;
  // The raw frame numbers nextFrame visits after prepare, in order.
  BtDArray<int> frameNumbers() const;

  BhRawData rawData_;
  BhGlobIdSet globIds_;
  BhCalibrationData calibration_;
  BtStr rawDataPath_;  // the files readFiles read
  BtStr globIdPath_;
  // The index of the glob-id records by frame, pointing into globIds_: the
  // records of frame f are indexedRecords_[indexStarts_[f - 1]] up to
  // indexStarts_[f] (set order within a frame). Two arrays, not one per
  // frame, so that indexing a long take makes no allocation per frame.
  BtDArray<BhGIDFrameCam*> indexedRecords_;
  BtDArray<int> indexStarts_;
  FrameRays frameRays_;
  unsigned currentFrame_ = 0;
  BtDArray<int> markerIds_;
  int rayCapacity_ = 0;
};
