// Motion files on disk: saving and loading a motion in its text or binary
// form, probing a motion file without loading it, and the one-frame
// prediction file.
//
// Files are opened through BtCompOFStream / BtCompIFStream, so a name ending
// in ".gz" or ".Z" is compressed or decompressed on the way.
//
// Contract of the readers: messages go to globalErrorChain; the caller
// starts with a chain whose newest message is not an error and judges the
// read by the newest message afterwards (and by the result). A failed or
// cancelled read leaves the motion without frames. The failure messages end
// with the most general one, "Unable to read file '<path>'.".
//
// Prediction file (text):
//   a first line beginning with "Kel System Variable Prediction File", a
//   version line as in the motion file ("v" and a version whose integer
//   part is 1), then one frame: a line whose first 19 characters (" Results
//   for frame ") are skipped, then the frame number and anything to the end
//   of the line; one further line (not interpreted); value lines "value id"
//   for ids 1, 2, 3, ... up to the end of the input or the first line that
//   is not one (the number of values is the number of such lines).
#ifndef NADLET_FORMATS_MODEL_BA_MOTION_FILE_H
#define NADLET_FORMATS_MODEL_BA_MOTION_FILE_H

#include <istream>

#include "formats/model/ba_motion.h"
#include "toolkit/core/bt_array.h"

// Saves the motion in the form of its fileType (1 text, 2 binary). Success
// is a call that pushes no error on chain; every message goes to chain. A
// motion that its form cannot hold (checkMotionWritable), or another
// fileType ("Unknown motion file type %d."), is refused before the file is
// opened. The file is saved whole (BtCompOFStream): a failed save leaves a
// previous file at the path as it was, and a target that is not a regular
// file is refused. Errors: those of BtCheckWritable and BtAtomicFile,
// "Unable to save file \"<path>\".".
void saveMotion(const BaMotion& motion, const char* path, ErrorChain* chain);

// Loads a text or binary motion file; skipFraction is the share of frames
// to drop (0 keeps all, see BaFrameSelection). fileType becomes the file's
// form. Errors, besides those of the body readers: the opener's messages,
// "Unable to open file '<path>'.", "Unable to validate datafile header.",
// "Not a valid Kel System Variable File.", "Unable to read file '<path>'.".
void loadMotion(BaMotion& motion, const char* path, float skipFraction);
// Header and body from a stream, without the file messages. False after an
// error.
bool readMotionStream(BaMotion& motion, std::istream& is, float skipFraction);

// The header check of a motion file: its version and form.
bool probeMotionFile(const char* path, float* version, int* fileType);
// The frame and variable counts the file states. Errors: "Unable to open
// file '<path>'." (no such file), the header's messages followed by "Unable
// to validate datafile header.", "Not a valid Kel System Variable File.",
// and "Unable to read file '<path>'." after any failure.
bool readMotionCounts(const char* path, int* frames, int* variables);
// Whether the file holds the frame, reading frame numbers in file order
// until one reaches it. Errors: "Unable to open file '<path>'.", "Unable to
// validate datafile header." then "Invalid Kel System Variable File.", and
// those of the frame-number readers. False after any error.
bool motionFileHasFrame(const char* path, int frame);
// The frame numbers of the file in file order (the array is emptied first
// and holds nothing after an error). Errors as motionFileHasFrame, and
// "Invalid number of frames (%d) in the motion." for a negative count.
void readMotionFrameNumbers(const char* path, BtDArray<int>& numbers);

// Loads a prediction file into a one-frame motion whose variableCount is the
// number of values. Errors: "Unable to open file '<path>'.", the header's
// messages then "Unable to validate datafile header." and "Not a valid Kel
// System Variable Prediction File.", the frame's messages then "Unable to
// read frame.".
void loadPrediction(BaMotion& motion, const char* path);
// The prediction reader on a stream (header and frame). The messages of
// the read that ends the value lines are taken off the chain again; older
// messages stay. False after an error.
bool readPredictionStream(BaMotion& motion, std::istream& is);
// Opens the file ("Unable to open file '<path>'.") and checks the
// prediction header.
bool probePredictionFile(const char* path);

#endif  // NADLET_FORMATS_MODEL_BA_MOTION_FILE_H
