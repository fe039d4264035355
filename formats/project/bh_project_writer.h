// Writing the project file (BhProject::write, writeFile, save and
// removeTemporaryData are declared in bh_project.h).
//
// Written text: the data-file header ("Kel Project File", "v3.00"), then in
// this order, every entry at its default left out:
//   PROBLEM_SPEC PROBLEM_TYPE PROBLEM_DEF MEASURED_INSTRUMENT CALIBRATION
//   ACQUISITION_HOST, THRESHOLDS ("v " per value), NUM_CAMERAS FRAMES_PER_SEC,
//   FIRST_FRAME_TC MEASURED SCALE_DEF UNSCALED_BODY_DEF RAW_DATA RAW_DATA_MASK
//   POINT_POSITIONS DEVICE_DATA IMAGES_DIR SCANS_DIR GLOB_IDS THREEDDATA
//   BODY_DEF LIMITS SEARCH_PARAMS EST_POSITION GFX_MODEL GFX_MAPPING
//   GFX_SCALING PATTERN MOTION OCCLUSION_MAP, BODY_SEARCH_PARAMS blocks, NOTES,
//   POSE blocks, BACKGROUND_MOVIE, MAX_POINT_ERROR MARKER_RADIUS IMPULSE
//   IMAGE_DISPLAY_GAMMA MIN_VISIBILITY MIN_KEEP_VISIBILITY FLOOR_Y,
//   ACQUIRED_IMAGE_GLOB_COORDS, IDENTIFIED_POINT_COLOR_OVERRIDES,
//   ADDITIONAL_CAMERA, FRAME_RANGE, MARKER_LOCAL_FCURVE, MARKER_WEIGHT_FCURVE,
//   LOWER_LIMIT_FCURVE UPPER_LIMIT_FCURVE LOWER_LIMIT_WEIGHT_FCURVE
//   UPPER_LIMIT_WEIGHT_FCURVE GUIDE_VALUE_FCURVE GUIDE_WEIGHT_FCURVE, DEVICE,
//   SCALING_VAR, TEMPORARY_FILE, then the kept unknown entries in the order
//   read (a value holding a line end as "NAME {" value "}", any other as
//   "NAME: value").
// A single-line entry is its written name and ':' padded with blanks to
// column 35, then the value: paths with a leading data directory written as
// "$" + the data-directory variable (see writePathEntry), integers in decimal, floats in the
// stream's default format (six significant digits). Legacy names are never
// written. writeFile(path, true) appends "PROJECT_IS_TEMPORARY: yes".
//
// The file is saved whole (BtAtomicOFStream): a failed write leaves a
// previous file as it was, and a target that is not a regular file is
// refused.
//
// Messages (globalErrorChain): BtCheckWritable's and BtAtomicFile's,
// "Unable to create <path>.", "Unable to write <path>." (writing failed:
// nothing was replaced), "Unable to stat file '<path>'." (save; the save
// still succeeds) and "Unable to save a project without a file name.".
//
// removeTemporaryData removes the images directory (IMAGES_DIR) only when it
// lies inside the directory of the project file, after both are made
// absolute with ".." and symbolic links resolved, and is neither that
// directory nor "/"; otherwise it fails with the text "Unable to remove
// <IMAGES_DIR>: the images directory is not inside the capture's
// directory.". That check comes before anything is deleted, so a refused
// removal deletes nothing. The removal never follows a symbolic link out of
// the directory.
#ifndef NADLET_FORMATS_PROJECT_BH_PROJECT_WRITER_H
#define NADLET_FORMATS_PROJECT_BH_PROJECT_WRITER_H

#include <ostream>

#include "formats/project/bh_project.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_str.h"

// The written name of the entry type and ':' padded to labelWidth().
BtStr entryLabel(int entryType);
// Nothing for a null path; else the label and the path as
// BtStr::pathToStore(dataDirVariableName()) gives it (a leading data
// directory as "$" + the variable, a '$' that would expand as 0x7F), so that
// it reads back unchanged; FIRST_FRAME_TC, which is not expanded on reading,
// as it stands.
void writePathEntry(std::ostream& out, int entryType, const BtStr& path);
// Nothing when value equals defaultValue.
void writeIntEntry(std::ostream& out, int entryType, int value, int defaultValue);
// Nothing when a default is given and value equals it exactly.
void writeFloatEntry(std::ostream& out, int entryType, float value,
                     const float* defaultValue = nullptr);
void writeTemporaryFiles(std::ostream& out, const BtDArray<BtStr>& paths);

// A file named either by one path or by a directory and a name.
struct BhProjectFileRef {
  bool isSinglePath = true;
  BtStr path;
  BtStr directory;
  BtStr name;
  int values[3] = {0, 0, 0};

  // The one-path form with null strings and zeros.
  void reset();
  // path, or BtJoinPath(directory, name).
  BtStr fullPath() const;
  // The one-path form without a path.
  bool isEmpty() const { return isSinglePath && path.isNull(); }
};

#endif  // NADLET_FORMATS_PROJECT_BH_PROJECT_WRITER_H
