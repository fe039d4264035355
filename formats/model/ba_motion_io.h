// What the text and binary motion readers and writers share: which frames a
// decimated read takes, the checks on every frame a reader stores, the checks
// a writer makes before it writes, and the motion-tag text.
//
// Decimation (BaFrameSelection): keep = 1 - skipFraction. The frames at file
// positions 0 and floor(m / keep + 0.5) for m = 1, 2, ... are taken, all
// others skipped. keep >= 1 (also a negative skipFraction, or a NaN) takes
// every frame; keep <= 0 takes only the first.
//
// Stored frames (BaFrameCollector), messages on globalErrorChain:
//   a frame whose read failed:  "Unable to read frame.  Last successfully
//                               read frame was %d." (the frame stored last),
//                               or "Unable to read first frame."
//   the same number as the frame before: "Duplicate frame #%d in file."
//   a smaller number:  "Frame <new> comes after frame <previous>."
// So the frames of a file strictly increase; gaps are allowed. After every
// 20th frame stored the cancel check is asked.
//
// Writability (checkMotionWritable): a writer refuses, with an error and
// before writing anything, a motion whose file would not read back as the
// same motion:
//   "Invalid number of variables (%d) in the motion."
//   "Frame %d holds %d values, but the motion has %d system variables."
//   "Frame %d has an invalid timecode."   (not hh 0-23, mm and ss 0-59,
//                                          ff 0-156, rate 0-157)
//   "Frame %d has the tag \"%s\", which a text motion file cannot hold."
//        (a null or empty key, a key with blanks, tabs or line ends or one
//        beginning with '"', a null value, a value with line ends)
//   "Frame %d has a tag with a null key or value."         (binary)
//   "Frame %d has %d tags; a binary motion file holds at most 255."
//   "The tags of frame %d take %d bytes; a binary motion file holds at most
//    65534."
//   "The frame records of the motion would take %lld bytes each, more than a
//    binary motion file holds."
//   "The motion tag \"%s\" cannot be written to a motion file."
//        (see motionTagWritable)
// Frame numbers that readers refuse (outside 1 to 10000000, or not
// increasing) are written as they are, with a warning for the first such
// frame, because callers rely on getting the file:
//   "Frame %d lies outside the frame numbers 1 to 10000000 that motion files
//    hold; the file will not read back."
//   "Frame %d does not come after frame %d; the file will not read back."
#ifndef NADLET_FORMATS_MODEL_BA_MOTION_IO_H
#define NADLET_FORMATS_MODEL_BA_MOTION_IO_H

#include <cstdint>
#include <istream>
#include <memory>
#include <vector>

#include "formats/model/ba_motion.h"

class BaFrameSelection {
 public:
  explicit BaFrameSelection(float skipFraction);
  // Whether the frame at this file position is taken; positions are asked in
  // increasing order, each once.
  bool takes(std::int64_t position);

 private:
  double keep_;
  std::int64_t m_ = 0;
  std::int64_t next_ = 0;
};

class BaFrameCollector {
 public:
  // Stores the frame unless its number does not increase (message pushed,
  // false).
  bool store(std::unique_ptr<BaFrame> frame);
  // The message for a frame whose read failed.
  void reportReadFailure() const;
  // True when the 20th, 40th, ... frame was just stored and the cancel check
  // answers true ("Canceled." is then on the chain).
  bool canceled() const;
  int count() const { return static_cast<int>(frames_.size()); }
  // Hands the frames to the motion (its variableCount is the caller's).
  void moveInto(BaMotion& motion);

 private:
  std::vector<std::unique_ptr<BaFrame>> frames_;
};

// See above. With warn, also the warnings about frame numbers.
bool checkMotionWritable(const BaMotion& motion, int fileType, ErrorChain* chain, bool warn);

// A motion tag that reads back unchanged from a "key: value" line: a key
// that is not empty, has no white space at its ends, holds no ':' or line
// end and does not begin with '#'; a value without line ends, without white
// space at its ends and not ending in '\'. Neither may be null.
bool motionTagWritable(const BtStr& key, const BtStr& value);
// A frame tag that reads back unchanged from the colon text form.
bool frameTagTextWritable(const BtStr& key, const BtStr& value);
// The master timecode packs back from its fields as files store them.
bool timecodeWritable(BtPackedTimecode tc);

// Reads tag/value entries with readTag to the end of the input; a later
// entry wins over an earlier one of the same name. False after a readTag
// error (its message on globalErrorChain).
bool readMotionTags(std::istream& is, BaMotion::TagMap& tags);

// --- Line helpers of the text forms ----------------------------------------------
// A number as a whitespace-delimited word converted as a whole (strtof: also
// "nan" and "inf", which the writer produces for such values). A word that
// does not convert sets failbit, as a failed extraction does.
bool readFloatWord(std::istream& is, float& out);
// Skips the rest of the current line, at most limit characters through the
// line end; at the end of the input there is nothing to skip (true). False
// for a failed stream.
bool skipRestOfLine(std::istream& is, std::streamsize limit);
// Skips one whole line that must exist (false at the end of the input); a
// limit of 0 or less skips the line whatever its length.
bool skipWholeLine(std::istream& is, std::streamsize limit);

#endif  // NADLET_FORMATS_MODEL_BA_MOTION_IO_H
