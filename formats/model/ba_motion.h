// BaMotion: a system-variable motion, its frames in frame-number order and
// its motion-wide tags.
//
// Model
//   fileType       1 text file, 2 binary file; 1 after construction, set by
//                  loading; saving writes this form.
//   frames         owned frames (BaFrame) in non-decreasing frame-number order
//                  (equal numbers arise only through insertFrame and
//                  mergeMotion); a frame that leaves the motion is destroyed.
//   variableCount  the number of system variables; every frame is expected
//                  to hold this many values.
//   tags           std::map<BtStr, BtStr> of motion tags in strcmp order. The
//                  keys in use are "FRAME_RATE" and "TIMECODE_RATE".
//
// Rate tags: valid when the value converts as a whole to a finite float
// between 0.001 and 3.4028235e38 (both included); the setters write "%f".
//
// Timecode fraction striping: frames that share a timecode get evenly spaced
// fractions, measured from the runs of equal timecodes (four frames per
// timecode give 0.125, 0.375, 0.625, 0.875). Every reader stripes all streams
// after loading.
//
// Lookups by frame number are binary searches over the ordered frames; the
// lower bound of n is the index of the first frame numbered n or more (the
// frame count when there is none).
//
// Editing operations keep the frames ordered unless a stated precondition is
// the caller's to keep. Where they take frames in they copy them (mergeMotion
// moves them); numbers they do not find change nothing.
//
// Sources: ba_motion.cpp (object, tags, striping), ba_motion_time.cpp (rates,
// equality, timecodes, restripe, lookups), ba_motion_edit.cpp (editing).
#ifndef NADLET_FORMATS_MODEL_BA_MOTION_H
#define NADLET_FORMATS_MODEL_BA_MOTION_H

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "formats/model/ba_frame.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/bt_timecode.h"
#include "toolkit/core/error_chain.h"

constexpr int kBaTextFile = 1;
constexpr int kBaBinaryFile = 2;

extern const char* const kBaFrameRateTag;     // "FRAME_RATE"
extern const char* const kBaTimecodeRateTag;  // "TIMECODE_RATE"

// The frames of a motion whose master timecodes lie in a timecode range.
struct BaTimecodeFrameRange {
  int first = 0;
  int last = 0;
  std::uint8_t invalid = 1;
};

class BaMotion {
 public:
  using TagMap = std::map<BtStr, BtStr>;

  BaMotion() = default;
  // Frames numbered 1 to frameCount, each with variableCount values 0.0.
  BaMotion(int variableCount, int frameCount);
  // One frame numbered 0 with the values of the records.
  explicit BaMotion(const BaAnalysedFrame& analysed);
  BaMotion(const BaMotion& other);
  BaMotion& operator=(const BaMotion& other);
  ~BaMotion() = default;

  // --- Object -------------------------------------------------------------------
  int fileType() const { return fileType_; }
  void setFileType(int type) { fileType_ = type; }
  int variableCount() const { return variableCount_; }
  int frameCount() const { return frames_.count(); }
  BaFrame& frameAt(int i) { return *frames_[i]; }
  const BaFrame& frameAt(int i) const { return *frames_[i]; }

  // Destroys every frame and sets variableCount to 0; fileType and tags stay.
  void clear();
  bool isEmpty() const { return frames_.isEmpty(); }
  // Stores a copy after the last frame numbered at most like it; into an
  // empty motion the copy sets variableCount to its number of values.
  BaFrame* insertFrame(const BaFrame& frame);
  // Resizes every frame's values to n, then variableCount = n.
  void setVariableCount(int n);
  // Every frame keeps the values of the given 1-based ids, in that order.
  void selectVariables(const BtDArray<int>& ids);
  bool validate() const;
  // Replaces the frames by the given ones (readers hand over what they read);
  // frames and variableCount are the caller's to keep consistent.
  void adoptFrames(std::vector<std::unique_ptr<BaFrame>>& frames);

  int bytesPerFrame() const { return 4 * variableCount_ + 28; }
  static std::uint64_t estimatedBytes(int variables, int frames);
  std::uint64_t estimatedBytes() const { return estimatedBytes(variableCount_, frameCount()); }

  // --- Motion tags -------------------------------------------------------------
  const TagMap& tags() const { return tags_; }
  void setTags(const TagMap& tags) { tags_ = tags; }
  void copyTags(const BaMotion& other) { tags_ = other.tags_; }
  // The value, or "" (not null) when the key is absent.
  BtStr tag(const BtStr& key) const;
  void setTag(const BtStr& key, const BtStr& value);  // a null key: nothing
  void removeTag(const BtStr& key);

  // --- Frame tags and streams ------------------------------------------------
  // The distinct keys of all frames' tags in strcmp order, without the "$$"
  // keys when skipHidden.
  std::vector<BtStr> frameTagKeys(bool skipHidden) const;
  void removeFrameTag(const BtStr& key);
  void streamNames(std::set<BtStr>& names) const;  // always holds "master"
  // Every frame in the text frame form, each followed by one more line end;
  // messages on globalErrorChain.
  void writeFramesText(std::ostream& os) const;
  void stripeTimecodeFractions(const BtStr& stream);
  void stripeAllTimecodeFractions();

  // --- Rates (ba_motion_time.cpp) ----------------------------------------------
  bool frameRate(float& out) const;
  bool timecodeRate(float& out) const;
  void setFrameRate(float rate);     // rate <= 0 removes the tag
  void setTimecodeRate(float rate);  // any value, written "%f"
  void removeFrameRate();
  void removeTimecodeRate();

  // Equal frame and variable counts, rate tags equal within 0.0001 (or
  // invalid in both), and equal frames in order. Other tags and fileType are
  // not compared.
  bool operator==(const BaMotion& other) const;
  bool operator!=(const BaMotion& other) const { return !(*this == other); }

  // --- Timecodes over the motion --------------------------------------------
  // "master": some frame has a master timecode; another stream: some frame
  // has its "$$tc_" tag (not parsed).
  bool hasTimecode(const BtStr& stream) const;
  // Over the frames with a master timecode: the first whose timecode is not
  // before from and the last not after to (rates ignored); invalid when
  // either is missing.
  BaTimecodeFrameRange frameRangeOfTimecodes(BtPackedTimecode from, BtPackedTimecode to) const;

  // --- Lookups by frame number ----------------------------------------------
  int lowerBound(int n) const;
  BaFrame* findFrame(int n);
  const BaFrame* findFrame(int n) const;
  // steps 0: n. Else the number steps frames after n (steps 1: the next
  // number greater than n, whether or not n is present); -1 when there is
  // none.
  int frameAfter(int n, int steps) const;
  // steps 0: n. Else the number steps frames before the lower bound of n
  // (steps 1: the greatest number below n); -1 when there is none.
  int frameBefore(int n, int steps) const;
  // n when present, else the nearer of the neighbours (-1 when there is
  // none). A tie goes to the later frame for tieDirection 0 and the earlier
  // for 1; any other direction at a tie writes "Invalid search direction."
  // to the standard error stream and aborts (a programming error).
  int nearestFrame(int n, int tieDirection) const;
  int countFramesInRange(int first, int last) const;
  // The last number of the run of consecutive numbers starting at n; -1 when
  // n is absent.
  int runEnd(int n) const;
  int firstMissingAfter(int n) const;
  // Appends every number strictly between first and last that no frame
  // holds, in increasing order (first and last are meant to be frames).
  void missingFrames(int first, int last, BtDArray<int>& out) const;

  // --- Editing (ba_motion_edit.cpp) -------------------------------------------
  // Assigns frame to the stored frame of the same number; null when none.
  BaFrame* replaceFrame(const BaFrame& frame);
  // Deletes the frames named by the increasing list; with renumber every
  // frame after a consumed entry moves down by the entries consumed before
  // it. The scan starts at nearestFrame(numbers[0], 0); the result is the
  // number of list entries consumed.
  int deleteFrames(const BtDArray<int>& numbers, bool renumber);
  int deleteFrame(int n, bool renumber);
  // The numbers min(a, b) to max(a, b) in steps of step (step <= 0: nothing).
  int deleteEvery(int a, int b, int step, bool renumber);
  // Deletes 1 .. min(a, b) - 1 and max(a, b) + 1 .. the last frame number.
  int keepRange(int a, int b, bool renumber);
  int deleteEvenFrames(int a, int b, bool renumber);  // even numbers in a..b
  int deleteOddFrames(int a, int b, bool renumber);   // odd numbers in a..b
  // Appends copies of other's frames renumbered so that its first frame gets
  // start (start must lie after this motion's last frame).
  void appendMotion(const BaMotion& other, int start);
  int appendMotionAfter(const BaMotion& other);  // start = last + 1 (or 1)
  // Copies of the frames from first through last (ends snapped inwards to
  // frames) into dest, which must hold no frames.
  void extractRange(BaMotion& dest, int first, int last) const;
  // Moves other's frames in by frame number (other's first on equal
  // numbers); variableCount becomes the first frame's value count.
  void mergeMotion(BaMotion& other);
  // Each frame numbered first..last replaces dest's frame of that number or
  // is inserted into dest.
  void mergeRangeInto(int first, int last, BaMotion& dest) const;
  void renumberFrame(int from, int to);
  // Adds or replaces the frame of the analysed frame's number. A record
  // count other than variableCount (in a motion with frames) is refused on
  // globalErrorChain.
  void addAnalysedFrame(const BaAnalysedFrame& analysed);
  // Frames numbered first..last get first + last - number, order reversed.
  void mirrorRange(int first, int last);
  // Frames numbered first..last get map[number - first] (first as passed;
  // frames beyond the map's end keep their numbers). With exactEnds the
  // frames first and last must exist; otherwise the ends are snapped
  // inwards to frames. The map must keep the frames ordered.
  void renumberRange(int first, int last, const BtDArray<int>& map, bool exactEnds);
  // Adds delta to the frames first through last (both must exist); the
  // caller keeps the frames ordered.
  void shiftRange(int first, int last, int delta);

 private:
  class DeletionList;

  int upperBound(int n) const;
  // The index of the first frame numbered at least from (when present) or
  // the next number after it, and of the last at most to; false when the
  // snapped range is empty.
  bool snapRange(int first, int last, int& firstIndex, int& lastIndex) const;
  void insertAt(int index, std::unique_ptr<BaFrame> frame);
  int deleteListed(DeletionList& list, bool renumber);

  int fileType_ = kBaTextFile;
  BtDArray<std::unique_ptr<BaFrame>> frames_;
  int variableCount_ = 0;
  TagMap tags_;
};

// Recomputes every master timecode from the motion's (frame, timecode) pairs:
// fits the start timecode of frame 1 with BtEstimateTimecodeStart, maps every
// frame number through the linear frame-to-timecode map and stripes the
// fractions. frameRate 0 takes the motion's "FRAME_RATE". A closeness of 0 or
// more first requires every frame to have a timecode within that many
// timecode frames of the map. Errors, on chain, leave the motion unchanged:
//   "Unable to determine the frame rate of the motion."
//   "Invalid timecode rate %g."    (not a positive rate below 157.5)
//   "At least one frame of the motion must have timecode."
//   "Frame %d must already have timecode."   (then the next message)
//   "Restripe timecode failed closeness requirement of %d timecode frame(s)."
void restripeMotionTimecode(BaMotion& motion, int closeness, ErrorChain* chain, float timecodeRate,
                            float frameRate);

#endif  // NADLET_FORMATS_MODEL_BA_MOTION_H
