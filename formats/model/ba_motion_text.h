// The system-variable motion file: its two header lines (both forms) and the
// text form.
//
// Header
//   line 1  "Kel System Variable File" (text, fileType 1) or
//           "Kel System Variable File Binary" (binary, any other type)
//   line 2  "v1.00": 'v' and the version in fixed notation, two decimals.
//   The writer leaves the stream fixed and left-adjusted (it restores only
//   the precision), so the padded fields of the text body that follow are
//   padded on the right.
//   A reader accepts version v when floor(v) == 1. The prediction file has
//   its own first line, beginning with "Kel System Variable Prediction File".
//
// Text body, after the header:
//   <frame count>\n
//   <number of system variables>\n
//   per frame:
//     " Results for frame " + number in a field of 4
//         [+ " " + master timecode "hh:mm:ss:ff" (no rate, no fraction)] "\n"
//     the frame's tags in the colon form (BaTagList::toString), or the header
//         text "    Value      #   Description" for a frame without tags "\n"
//     per value, ids 1..count: four blanks, the value in general notation
//         with 8 significant digits in a field of 9, a blank, the id in a
//         field of 3, "\n"
//   per motion tag, in key order: key ": " value "\n"
//   After the header the fields are padded on the right: frame 1 with the
//   value 0.5 gives " Results for frame 1   ", the header text and
//   "    0.5       1  ".
//   A value keeps 8 significant digits, so it may come back one bit off; a
//   master timecode comes back with rate 0 and the striped fraction.
//
// Reading (readMotionText), messages on globalErrorChain, newest last:
//   "Unable to read number of frames."  "Unable to read number of variables."
//   "Invalid frame count"               (a negative frame count; no period)
//   "Invalid number of variables (%d) in the motion."   (a negative count)
//   per frame (readFrameText):
//     "Error reading file."             no frame number
//     "Invalid frame id %d."            outside 1 to 10000000
//     "Unable to convert \"%s\" to timecode."
//     "Unexpected end of file encountered."   no tag line
//     the tag reader's messages (BaTagList::fromString)
//     per value: "Error reading file" (no period) for a missing number, id
//     or line; "Invalid id for system variable <i>."; then "Unable to read
//     first system variable." or "Unable to the read system variable after
//     system variable id %d."
//   then the collector's messages (ba_motion_io.h) and "Unable to skip
//   frame." for a skipped frame that fails. Storage grows with the frames
//   and values actually read, never with the counts the file states. A
//   skipped frame that runs into the end of the input ends the frames early,
//   keeping those read; a taken one fails. The motion tags follow the
//   frames. Any failure, and a cancel, leaves the motion without frames.
#ifndef NADLET_FORMATS_MODEL_BA_MOTION_TEXT_H
#define NADLET_FORMATS_MODEL_BA_MOTION_TEXT_H

#include <istream>
#include <ostream>

#include "formats/model/ba_motion.h"

extern const char* const kBaMotionTextMagic;        // "Kel System Variable File"
extern const char* const kBaMotionBinaryMagic;      // "... File Binary"
extern const char* const kBaMotionPredictionMagic;  // "... Prediction File"
constexpr float kBaMotionFileVersion = 1.0f;

// The two header lines for the file type. Errors: "Unable to write data
// file id.", "Unable to write data file version.".
bool writeSysVarFileHeader(std::ostream& os, int fileType, ErrorChain* chain);

// Reads and checks the two header lines of a motion file; stores the
// version and the type (1 text, 2 binary; set to 0 first) on success. For
// the binary form the line end after the version is consumed too. Errors on
// globalErrorChain: "Error reading file." (no first line, or one longer than
// 80 characters), "Invalid datafile header id.", "Unable to read datafile
// version number.", "Unsupported datafile version %.2f.  Application uses
// version %.2f.".
bool checkSysVarFileHeader(std::istream& is, float* version, int* fileType);
// The prediction form: the first line must begin with the prediction magic;
// the same messages.
bool checkSysVarFileHeader(std::istream& is, float* version);

// The text body after the header; false after an error (nothing is written
// when the motion fails checkMotionWritable). Errors: "Unable to write
// number of frames.", "Unable to write number of system variables.",
// "Unable to write frame.".
bool writeMotionText(const BaMotion& motion, std::ostream& os, ErrorChain* chain);
// One text frame. Errors: "Unable to write frame number.", "Unable to write
// timecode.", "Unable to write system variable header.", "Unable to write
// system variable value." / "Unable to write system variable id." followed
// by "Unable to write system variable.".
bool writeFrameText(const BaFrame& frame, std::ostream& os, ErrorChain* chain);

// The text body after the header (see above). False after an error.
bool readMotionText(BaMotion& motion, std::istream& is, float skipFraction);
// One frame with variableCount values; on failure the frame has no values
// and no master timecode.
bool readFrameText(BaFrame& frame, std::istream& is, int variableCount);

enum class BaSkipResult { kSkipped, kEndOfInput, kFailed };
// Passes over one frame as readFrameText reads it, with its messages except
// that running into the end of the input is kEndOfInput without a message.
BaSkipResult skipFrameText(std::istream& is, int variableCount);

// The frame count and variable count lines (step 2 of the reader), without
// range checks.
bool readMotionTextCounts(std::istream& is, int* frames, int* variables);
// The number of the next frame, passing over its lines (whole frame and tag
// lines; value lines of at most 80 characters). Errors: "Unable to read
// frame number.", "File read error.". 0 after an error.
int readFrameNumberText(std::istream& is, int variableCount);

#endif  // NADLET_FORMATS_MODEL_BA_MOTION_TEXT_H
