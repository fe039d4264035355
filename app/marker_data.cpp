/*
 * Turns the files of a project into marker positions, frame by frame, by intersecting the camera
 * rays that see each marker. MarkerDataReader loads raw data, glob ids and calibration, then
 * prepare builds an index from frame to glob id records, which the walk over the frames relies on.
 * For each frame, formRays collects rays per marker and intersectRays turns them into positions
 * and visibility flags. nextFrame does this one frame at a time, with currentFrame_ as its place,
 * while readAllFrames spreads the work over a pool and fills a MarkerFrames. MarkerFrames keeps
 * the frames as rows of equal length in flat arrays. The functions for marker locals read the ids
 * and body positions of one body's markers from the definition files.
 */
#include "app/marker_data.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/model/bh_body_def.h"
#include "formats/model/bh_problem_def.h"
#include "formats/project/bh_default_paths.h"
#include "formats/project/bh_project.h"
#include "toolkit/numerics/bt_svd.h"

namespace {

// The data-file readers push on the global chain; a run hands that chain in
// as `chain`, a test may hand in another. A step has failed when either has
// an error newest.
bool errorIsNewest(const ErrorChain& chain) {
  return chain.newestIsError() || globalErrorChain.newestIsError();
}

bool isFinite(const float v[3]) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Whether position i of the record repeats an id of an earlier position.
bool repeatsEarlierId(const BhGIDFrameCam& record, int i) {
  // With ids 7, 9, 7 position 2 is a repeat, so only the first glob with id 7 gives a ray.
  // Otherwise one camera could supply both of the two rays that intersectRays asks for.
  for (int k = 0; k < i; ++k) {
    if (record.globIds[k] == record.globIds[i]) return true;
  }
  return false;
}

// Frames per part of a read on the pool: enough parts to share out evenly,
// each long enough that setting it up costs nothing.
constexpr int kFramesPerPart = 256;

// Pushes the messages of from on to, oldest first, each as what it is.
void pushMessagesOnto(const ErrorChain& from, ErrorChain& to) {
  // The chain is walked from its newest message, so the nodes are collected first and then pushed
  // in reverse.
  std::vector<const ErrorChainNode*> messages;
  for (const ErrorChainNode* node = from.head(); node != nullptr; node = node->next()) {
    messages.push_back(node);
  }
  for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
    if ((*message)->isWarning()) {
      to.pushWarning((*message)->text());
    } else {
      to.pushError((*message)->text());
    }
  }
}

// Ends the whole program with exit code 1, so intersectRays can index both arrays by marker once
// its checks have passed.
[[noreturn]] void endForMismatchedFrame(int count, const char* what, int markers) {
  std::cerr << "There are " << count << " " << what << ", but " << markers << " markers.\n";
  std::exit(1);
}

}  // namespace

// --- Marker locals ------------------------------------------------------------------

BtDArray<int> markerIdsOfBody(const BhProblemDef& def, const BtStr& bodyName, ErrorChain& chain) {
  // The ids keep the order of the probdef's real markers. A body that exists but has no markers
  // gives an empty list without an error.
  BtDArray<int> ids;
  if (bodyName.isNull() || def.findBody(bodyName) == nullptr) {
    pushError(&chain, "No body " + bodyName + " in the probdef.");
    return ids;
  }
  for (const BhPDDRealMarker* marker : def.realMarkers()) {
    if (marker != nullptr && marker->bodyName == bodyName) ids.append(marker->id);
  }
  return ids;
}

bool markerLocalsOfBody(BtDArray<Vector>& locals, BtDArray<int>& ids, const BhProblemDef& def,
                        const BhBodyDef& bodyDef, const BtStr& bodyName, ErrorChain& chain) {
  // locals and ids run in parallel: locals[i] belongs to the marker ids[i]. On failure ids is
  // already replaced, and locals may hold only the markers before the missing one, so neither is
  // to be used after false.
  ids = markerIdsOfBody(def, bodyName, chain);
  if (chain.newestIsError()) return false;
  locals.clear();
  for (const int id : ids) {
    const BhBDMarker* marker = bodyDef.findMarker(id);
    if (marker == nullptr) {
      pushErrorf(&chain, "No marker %d in the body def.", id);
      return false;
    }
    locals.append(Vector{marker->x, marker->y, marker->z});
  }
  return true;
}

bool readMarkerLocals(BtDArray<Vector>& locals, BtDArray<int>& ids, const BtStr& projectPath,
                      const BtStr& bodyName, ErrorChain& chain) {
  BhProject project;
  if (!project.read(projectPath) || errorIsNewest(chain)) return false;

  const BtStr problemDefPath = problemDefinitionFile(project);
  if (problemDefPath.isNull()) {
    pushErrorf(&chain, "No probdef specified in project.");
    return false;
  }
  BhProblemDef def;
  def.read(problemDefPath, true);
  if (errorIsNewest(chain)) return false;

  if (project.BODY_DEF.isNull()) {
    pushErrorf(&chain, "No bodydef specified in project.");
    return false;
  }
  BhBodyDef bodyDef;
  // The probdef has to be read before this, because reading the body def takes it as an input.
  bodyDef.read(project.BODY_DEF, &def, true);
  if (errorIsNewest(chain)) return false;

  return markerLocalsOfBody(locals, ids, def, bodyDef, bodyName, chain);
}

// --- Marker frames in contiguous storage ----------------------------------------------

MarkerFrames::MarkerFrames(const BtDArray<MarkerFrame>& frames) {
  // The widest frame sets the row length, counting positions and flags alike. Frames with 5 and 7
  // markers give rows of 7, and the first frame's entry still records a count of 5.
  int markerCount = 0;
  for (const MarkerFrame& frame : frames) {
    markerCount = std::max({markerCount, frame.positions.count(), frame.visible.count()});
  }
  setSize(frames.count(), markerCount);
  for (int k = 0; k < frames.count(); ++k) set(k, frames[k]);
}

void MarkerFrames::setSize(int frameCount, int markerCount) {
  stride_ = markerCount;
  // A product beyond an int is a negative count: the arrays' fatal report.
  const std::int64_t product = static_cast<std::int64_t>(frameCount) * markerCount;
  // For example, 50,000 frames of 50,000 markers make 2,500,000,000 values, above the int limit of
  // 2,147,483,647, so values becomes −1. The product is formed in 64 bits because it would
  // overflow as an int.
  const int values = product > INT32_MAX ? -1 : static_cast<int>(product);
  entries_.initSize(frameCount, Entry{0, markerCount, markerCount});
  positions_.initSize(values, Vector{});
  visible_.initSize(values, false);
}

// Writes only row k and entry k, which lets the parts of readAllFrames store different frames at
// the same time. setSize must have run before, and k must lie within its frame count.
void MarkerFrames::set(int k, const MarkerFrame& frame) {
  Entry& entry = entries_[k];
  entry.frameNumber = frame.frameNumber;
  // A frame longer than a row is cut to the row, so it can't run into the next frame's values. A
  // shorter one leaves the rest of its row as it was, and the counts tell how much is filled.
  entry.positionCount = std::min(frame.positions.count(), stride_);
  entry.visibleCount = std::min(frame.visible.count(), stride_);
  const std::size_t first = static_cast<std::size_t>(k) * static_cast<std::size_t>(stride_);
  std::copy_n(frame.positions.data(), entry.positionCount, positions_.data() + first);
  std::copy_n(frame.visible.data(), entry.visibleCount, visible_.data() + first);
}

void MarkerFrames::truncate(int frameCount) {
  // Only ever shortens. Rows lie in frame order, so cutting the ends of the arrays drops exactly
  // the last frames.
  if (frameCount >= count()) return;
  entries_.resize(frameCount);
  positions_.resize(frameCount * stride_);
  visible_.resize(frameCount * stride_);
}

void MarkerFrames::carryHiddenPositions() {
  // The frames must be taken in ascending order, since each copies from a row that is already
  // completed. A marker seen in row 3 but hidden in rows 4 and 5 reaches row 5 by way of row 4.
  // Row 0 has no row before it and keeps what it has; the flags stay as they are.
  for (int k = 1; k < count(); ++k) {
    const std::size_t first = static_cast<std::size_t>(k) * static_cast<std::size_t>(stride_);
    Vector* const positions = positions_.data() + first;
    const Vector* const before = positions - stride_;
    const bool* const visible = visible_.data() + first;
    // Limited to markers that have a position and a flag here and a position in the row before, so
    // unfilled places are neither judged nor copied.
    const int markers = std::min({entries_[k].positionCount, entries_[k].visibleCount,
                                  entries_[k - 1].positionCount});
    for (int m = 0; m < markers; ++m) {
      if (!visible[m]) positions[m] = before[m];
    }
  }
}

// The indices are rows of this object, not frame numbers, and must be in range. Copying the whole
// entry keeps each frame's original number and counts, so a chosen frame can still be traced to
// its source.
MarkerFrames MarkerFrames::selection(const BtDArray<int>& indices) const {
  MarkerFrames chosen;
  chosen.setSize(indices.count(), stride_);
  for (int j = 0; j < indices.count(); ++j) {
    const int k = indices[j];
    chosen.entries_[j] = entries_[k];
    const std::size_t from = static_cast<std::size_t>(k) * static_cast<std::size_t>(stride_);
    const std::size_t to = static_cast<std::size_t>(j) * static_cast<std::size_t>(stride_);
    std::copy_n(positions_.data() + from, stride_, chosen.positions_.data() + to);
    std::copy_n(visible_.data() + from, stride_, chosen.visible_.data() + to);
  }
  return chosen;
}

MarkerFrames spreadFrames(const MarkerFrames& frames, int most) {
  const int count = frames.count();
  // Rounding the stride up keeps the result within most: 10 frames with most 4 give stride 3 and
  // rows 0, 3, 6 and 9, whereas stride 2 would give 5 rows. most must be positive. The lower bound
  // of 1 keeps the stride valid when there are no frames.
  const int stride = std::max(1, (count + most - 1) / most);
  BtDArray<int> indices;
  for (int k = 0; k < count; k += stride) indices.append(k);
  return frames.selection(indices);
}

// --- Loading ----------------------------------------------------------------------------

MarkerDataReader::~MarkerDataReader() { releaseGlobIds(); }

// The index holds pointers to the records of globIds_, so it is emptied before those records are
// released. Afterwards prepare has to run again before recordsOfFrame can be used.
void MarkerDataReader::releaseGlobIds() {
  indexedRecords_.clear();
  indexStarts_.clear();
  clearGlobIds(globIds_);
}

bool MarkerDataReader::read(const BtStr& projectPath, const BtDArray<int>& markerIds,
                            ErrorChain& chain) {
  BhProject project;
  if (!project.read(projectPath) || errorIsNewest(chain)) return false;
  return readFiles(project, markerIds, chain);
}

bool MarkerDataReader::readForBody(const BtStr& projectPath, const BtStr& bodyName,
                                   ErrorChain& chain, std::ostream& progress) {
  BhProject project;
  if (!project.read(projectPath) || errorIsNewest(chain)) return false;

  const BtStr problemDefPath = problemDefinitionFile(project);
  if (problemDefPath.isNull()) {
    // This message goes to the global chain even when the caller handed in another one, which is
    // why errorIsNewest looks at both.
    pushGlobalErrorf("No probdef in the project.");
    return false;
  }
  progress << "probdef_path: " << problemDefPath << "\n";
  BhProblemDef def;
  def.read(problemDefPath, true);
  if (errorIsNewest(chain)) return false;

  const BtDArray<int> ids = markerIdsOfBody(def, bodyName, chain);
  if (errorIsNewest(chain)) return false;
  return readFiles(project, ids, chain);
}

bool MarkerDataReader::readFiles(const BhProject& project, const BtDArray<int>& markerIds,
                                 ErrorChain& chain) {
  // The three paths are checked before anything is released, so a project that lacks one leaves
  // the data loaded earlier untouched. A failure further down leaves the reader without an index,
  // because prepare is reached only at the end.
  if (project.RAW_DATA.isNull()) {
    pushGlobalErrorf("No raw data in the project.");
    return false;
  }
  if (project.GLOB_IDS.isNull()) {
    pushGlobalErrorf("No glob ids in the project.");
    return false;
  }
  if (project.CALIBRATION.isNull()) {
    pushGlobalErrorf("No calibration in the project.");
    return false;
  }

  releaseGlobIds();
  rawData_.clear();
  rawDataPath_ = project.RAW_DATA;
  globIdPath_ = project.GLOB_IDS;
  rawData_.read(project.RAW_DATA.c_str());
  if (errorIsNewest(chain)) return false;
  if (rawData_.cameraCount <= 0) {
    // Without cameras there is no optical data; the caller goes on without.
    pushWarning(&chain, "The raw data file '" + project.RAW_DATA + "' holds no cameras.");
    return false;
  }

  readGlobIdFile(globIds_, project.GLOB_IDS.c_str());
  if (errorIsNewest(chain)) return false;

  // A fresh model: the camera count of a loaded one would bind the file.
  calibration_ = BhCalibrationData();
  calibration_.read(project.CALIBRATION.c_str());
  if (errorIsNewest(chain)) return false;

  prepare(markerIds);
  return true;
}

void MarkerDataReader::assign(const BhRawData& rawData, const BhGlobIdSet& globIds,
                              const BhCalibrationData& calibration,
                              const BtDArray<int>& markerIds) {
  rawData_ = rawData;
  // When the caller passes the reader's own set, releasing it first would empty the very source of
  // the copy.
  if (&globIds != &globIds_) {
    releaseGlobIds();
    copyGlobIds(globIds_, globIds);
  }
  calibration_ = calibration;
  prepare(markerIds);
}

void MarkerDataReader::prepare(const BtDArray<int>& markerIds) {
  // The highest camera number serves as the room for rays per marker, since a record gives a
  // marker at most one ray. This and markerIds_ must be set before emptyRays, which sizes its
  // arrays by both.
  rayCapacity_ = std::max(0, maxGidCamera(globIds_));
  markerIds_ = markerIds;
  frameRays_ = emptyRays();

  // Frames beyond the raw data's last slot are never visited, so the index
  // stops there too; its size stays bounded by the data actually loaded.
  const int indexSize = std::max(0, std::min(maxGidFrame(globIds_), rawData_.frames.count()));
  // Each frame's records are counted first, so that both arrays are made
  // once; then every record goes to the next free place of its frame.
  auto slotOf = [indexSize](const BhGIDFrameCam* record) {
    // Frame numbers start at 1 and slots at 0, so frame 1 goes to slot 0, while frame 0 or a frame
    // past the index gives −1. Both passes below use this same rule; otherwise the counted places
    // would not match the records stored.
    const std::int64_t frame = record->frame;
    return frame >= 1 && frame <= indexSize ? static_cast<int>(frame - 1) : -1;
  };
  indexStarts_.clear();
  indexStarts_.initSize(indexSize + 1, 0);
  for (const BhGIDFrameCam* record : globIds_) {
    const int slot = slotOf(record);
    // Counting one place further on lets the running sum turn counts into starts. Records of
    // frames 1, 3 and 1 with three slots count as 0, 2, 0, 1 and sum to 0, 2, 2, 3: frame 1 has
    // places 0 and 1, frame 2 has none, frame 3 has place 2.
    if (slot >= 0) ++indexStarts_[slot + 1];
  }
  for (int slot = 0; slot < indexSize; ++slot) indexStarts_[slot + 1] += indexStarts_[slot];
  // A separate copy moves forward as records are placed, so indexStarts_ keeps the starts. Its
  // last entry is only the end of the last frame and is left out.
  std::vector<int> filled(indexStarts_.begin(), indexStarts_.end() - 1);
  indexedRecords_.clear();
  indexedRecords_.setSize(indexStarts_[indexSize]);
  for (BhGIDFrameCam* record : globIds_) {
    const int slot = slotOf(record);
    if (slot >= 0) indexedRecords_[filled[static_cast<std::size_t>(slot)]++] = record;
  }

  // 0 means that no frame has been visited, so nextFrame begins at the raw data's first frame.
  currentFrame_ = 0;
}

// Reads only members that prepare has set, so each part of a pool read can make its own rays here.
MarkerDataReader::FrameRays MarkerDataReader::emptyRays() const {
  FrameRays rays;
  rays.setSize(markerIds_.count());
  for (MarkerRays& marker : rays) {
    marker.count = 0;
    marker.origins.setSize(rayCapacity_);
    marker.directions.setSize(rayCapacity_);
  }
  return rays;
}

// --- Walking the frames ------------------------------------------------------------------

bool MarkerDataReader::nextFrame(MarkerFrame& frame, ErrorChain& chain) {
  // The next number is formed in 64 bits so that adding 1 can't wrap round to 0. A first frame
  // number of 0 or less means there is nothing to walk.
  std::int64_t candidate = currentFrame_ == 0 ? rawData_.firstFrameNumber()
                                              : static_cast<std::int64_t>(currentFrame_) + 1;
  if (candidate <= 0) return false;
  for (;; ++candidate) {
    if (candidate > rawData_.frames.count() || candidate > indexedFrames()) return false;
    // Set before the test for an empty slot, so a later call doesn't go over skipped slots again.
    currentFrame_ = static_cast<unsigned>(candidate);
    const BhRDFrame* rawFrame = rawData_.frames[static_cast<int>(candidate - 1)];
    if (rawFrame == nullptr) continue;
    // The arrays of frame must already have one element per marker, or the program ends. A hidden
    // marker keeps the position that was in frame before the call. A glob count mismatch is only
    // reported on chain, and the frame is still returned.
    frameFrom(frame.positions, frame.visible, *rawFrame,
              recordsOfFrame(static_cast<int>(candidate)), chain);
    // The stored number starts at 0, while the walk counts from 1: candidate 5 is stored as 4.
    frame.frameNumber = static_cast<int>(candidate - 1);
    return true;
  }
}

int MarkerDataReader::frameCount() const { return frameNumbers().count(); }

// Lists the frames that nextFrame would give from the start, with the same bounds and the same
// skipping of empty slots. The numbers start at 1, unlike the frameNumber of a MarkerFrame.
// Counting first lets the list be made once at its final size.
BtDArray<int> MarkerDataReader::frameNumbers() const {
  BtDArray<int> numbers;
  const std::int64_t first = rawData_.firstFrameNumber();
  if (first <= 0) return numbers;
  const int end = std::min(rawData_.frames.count(), indexedFrames());
  int count = 0;
  for (std::int64_t number = first; number <= end; ++number) {
    if (rawData_.frames[static_cast<int>(number - 1)] != nullptr) ++count;
  }
  numbers.setSize(count);
  count = 0;
  for (std::int64_t number = first; number <= end; ++number) {
    if (rawData_.frames[static_cast<int>(number - 1)] != nullptr) {
      numbers[count++] = static_cast<int>(number);
    }
  }
  return numbers;
}

void MarkerDataReader::readAllFrames(MarkerFrames& frames, BtWorkerPool& pool,
                                     ErrorChain& chain) {
  const BtDArray<int> numbers = frameNumbers();
  const int markers = markerCount();
  frames.setSize(numbers.count(), markers);
  // Rounded up so that the last, shorter part is included: 600 frames make 3 parts, of 256, 256
  // and 88 frames. No frames make no parts.
  const int parts = (numbers.count() + kFramesPerPart - 1) / kFramesPerPart;
  // Each part forms its rays in its own arrays and keeps its messages apart.
  std::vector<ErrorChain> messages(static_cast<std::size_t>(parts));
  pool.run(parts, [&](int part) {
    // The rays and the frame belong to this part alone; the raw data, index and calibration are
    // only read. At the start of a part a hidden marker has just the initial position, as the
    // frame before belongs to another part, and carryHiddenPositions settles that afterwards.
    FrameRays rays = emptyRays();
    MarkerFrame frame;
    frame.positions.initSize(markers, Vector{});
    frame.visible.initSize(markers, false);
    ErrorChain& partMessages = messages[static_cast<std::size_t>(part)];
    const int end = std::min(numbers.count(), (part + 1) * kFramesPerPart);
    for (int k = part * kFramesPerPart; k < end; ++k) {
      formRays(rays, *rawData_.frames[numbers[k] - 1], recordsOfFrame(numbers[k]), partMessages);
      intersectRays(rays, frame.positions, frame.visible, markerIds_);
      frame.frameNumber = numbers[k] - 1;
      frames.set(k, frame);
    }
  });
  // A marker not seen keeps the position of the frame before, as when the
  // frames are filled one after the other.
  frames.carryHiddenPositions();
  // Taken in part order, the messages arrive in frame order whichever part finished first.
  for (const ErrorChain& part : messages) pushMessagesOnto(part, chain);
  // Leaves the reader at the last frame, so a following nextFrame returns false, as after a full
  // walk.
  if (!numbers.isEmpty()) currentFrame_ = static_cast<unsigned>(numbers[numbers.count() - 1]);
}

// Meant for a reader that gave no frame: the last answer is reached by elimination and doesn't
// compare the frames of the two files.
BtStr MarkerDataReader::whichFileGivesNoFrame() const {
  const BtStr raw = "the raw data file '" + rawDataPath_ + "'";
  const BtStr globIds = "the glob id file '" + globIdPath_ + "'";
  bool rawFrames = false;
  for (const BhRDFrame* frame : rawData_.frames) rawFrames = rawFrames || frame != nullptr;
  if (!rawFrames || rawData_.firstFrameNumber() <= 0) return raw + " gives none";
  if (globIds_.isEmpty()) return globIds + " gives none";
  return raw + " and " + globIds + " have none in common";
}

void MarkerDataReader::frameFrom(BtDArray<Vector>& positions, BtDArray<bool>& visible,
                                 const BhRDFrame& rawFrame,
                                 std::span<BhGIDFrameCam* const> records, ErrorChain& chain) {
  // Uses the shared frameRays_, so this path is for one thread at a time; the parts of
  // readAllFrames pass their own rays instead.
  formRays(rawFrame, records, chain);
  intersectRays(frameRays_, positions, visible, markerIds_);
}

std::span<BhGIDFrameCam* const> MarkerDataReader::recordsOfFrame(int frame) const {
  // frame counts from 1 and must lie within the index. The extra last entry of indexStarts_ gives
  // the end of the last frame, and two equal starts give an empty span.
  const int first = indexStarts_[frame - 1];
  return std::span<BhGIDFrameCam* const>(indexedRecords_.data() + first,
                                         static_cast<std::size_t>(indexStarts_[frame] - first));
}

void MarkerDataReader::formRays(const BhRDFrame& rawFrame,
                                std::span<BhGIDFrameCam* const> records, ErrorChain& chain) {
  formRays(frameRays_, rawFrame, records, chain);
}

void MarkerDataReader::formRays(FrameRays& frameRays, const BhRDFrame& rawFrame,
                                std::span<BhGIDFrameCam* const> records,
                                ErrorChain& chain) const {
  // Only the counts are reset. Older origins and directions remain in the arrays but lie beyond
  // the count and are not read.
  for (MarkerRays& rays : frameRays) rays.count = 0;

  for (const BhGIDFrameCam* record : records) {
    const int cameraNumber = record->camera;
    const BhRDCamera* camera = cameraNumber >= 1 && cameraNumber <= rawFrame.cameras.count()
                                   ? rawFrame.cameras[cameraNumber - 1]
                                   : nullptr;
    const int rawGlobCount = camera != nullptr ? camera->globs.count() : 0;
    // A camera missing from the raw data counts as 0 globs, so a record with ids for it ends here.
    // Passing this test is what makes camera->globs[i] valid below. Fewer ids than globs is
    // accepted.
    if (record->globIds.count() > rawGlobCount) {
      pushErrorf(&chain,
                 "Frame %u camera %d has %d globs in the raw data, but %d globs in the glob ID "
                 "data.",
                 record->frame, cameraNumber, rawGlobCount, record->globIds.count());
      // Rays from the records before this one stay counted, and intersectRays still works with
      // them.
      return;
    }

    const int cameraIndex = cameraNumber - 1;
    if (!calibrationHasCamera(cameraIndex)) continue;
    for (int i = 0; i < record->globIds.count(); ++i) {
      const int id = record->globIds[i];
      if (id <= 0 || repeatsEarlierId(*record, i)) continue;
      const int marker = markerIndexOf(id);
      if (marker < 0) continue;
      MarkerRays& rays = frameRays[marker];
      // Several records of one camera in the same frame could give more rays than there is room
      // for; the surplus is dropped.
      if (rays.count >= rayCapacity_) continue;

      float origin[3];
      float direction[3];
      const BhRDGlob& glob = camera->globs[i];
      if (!calibration_.pixelToRay(origin, direction, cameraIndex, glob.x, glob.y)) continue;
      const float length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                                     direction[2] * direction[2]);
      // Written as a negated comparison so that a NaN length is rejected along with 0. The
      // division below needs a positive, finite length: direction (0, 3, 4) has length 5 and is
      // stored as (0, 0.6, 0.8).
      if (!(length > 0.0f) || !std::isfinite(length)) continue;

      for (int k = 0; k < 3; ++k) {
        rays.origins[rays.count][k] = origin[k];
        rays.directions[rays.count][k] = direction[k] / length;
      }
      // Counted only once the ray is complete, so a rejected glob leaves no gap.
      ++rays.count;
    }
  }
}

void MarkerDataReader::intersectRays(const FrameRays& rays, BtDArray<Vector>& positions,
                                     BtDArray<bool>& visible, const BtDArray<int>& markerIds) {
  const int markers = markerIds.count();
  if (positions.count() != markers) {
    endForMismatchedFrame(positions.count(), "global positions", markers);
  }
  if (visible.count() != markers) endForMismatchedFrame(visible.count(), "visibility flags", markers);

  for (int m = 0; m < markers; ++m) {
    // Hidden until proven otherwise: each continue below leaves the flag false and the old
    // position in place.
    visible[m] = false;
    // A single ray doesn't fix a point, as every point on it is equally near, so at least two are
    // needed.
    if (m >= rays.count() || rays[m].count < 2) continue;
    float point[3];
    if (!BtNearestPointToLines(point, rays[m].directions.data(), rays[m].origins.data(),
                               rays[m].count) ||
        !isFinite(point)) {
      continue;
    }
    positions[m] = Vector{point[0], point[1], point[2]};
    visible[m] = true;
  }
}

bool MarkerDataReader::calibrationHasCamera(int camera) const {
  // The shortest of the per-camera arrays sets the limit, so an accepted index is valid in each of
  // them. With a cameraCount of 8 but only 6 principal entries, cameras 0 to 5 are accepted.
  const BhCalibrationData& c = calibration_;
  const int cameras = std::min({c.cameraCount, c.hasDLTs.count(), c.position.count(),
                                c.xStep.count(), c.yStep.count(), c.principal.count(),
                                c.extra.count()});
  return camera >= 0 && camera < cameras;
}

int MarkerDataReader::markerIndexOf(int id) const {
  // The first match wins, so if an id is listed twice, the later entry gets no rays and stays
  // hidden.
  for (int m = 0; m < markerIds_.count(); ++m) {
    if (markerIds_[m] == id) return m;
  }
  return -1;
}
