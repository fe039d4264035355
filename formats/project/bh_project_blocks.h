// The block sections of the project file: their readers and writers.
//
// A block entry is "NAME {", a body of tag/value text, and "}". The project
// reader cuts the body out of the file and hands it to the reader of its
// entry type; the project writer calls the writers below in its entry order.
// Bodies are read in one of two styles, each block keeping its own:
//   readTag, entry by entry: ADDITIONAL_CAMERA, POSE, the background
//     properties, IDENTIFIED_POINT_COLOR_OVERRIDES, ACQUIRED_IMAGE_GLOB_COORDS;
//   BhScanner, by tag: BODY_SEARCH_PARAMS, DEVICE, FRAME_RANGE, SCALING_VAR
//     and the function-curve blocks. A missing or repeated required tag gets
//     the scanner's own message naming its dotted path (e.g. KEY.FRAME_ID).
//
// Written forms (two blanks of indent per level; floats in the stream's
// default format, six significant digits; paths with a leading data
// directory written as "$" + the data-directory variable):
//   BACKGROUND_MOVIE {          ADDITIONAL_CAMERA {
//     MOVIE: <path>               FRAME_OFFSET: n              (n != 0)
//     <properties>                RIZI_CAM {                   (WCAM set)
//   }                               WCAM: <path>
//                                   FPS: f / BASE_FPS: f       (f != 0)
//   properties, in order:           POSE_ROT_ORDER: xyz        (given)
//     FRAME_OFFSET: n  (n != 0)     INTERP_MODE: constant|smooth
//     ZOOM_FACTOR: f   (set)      }
//     OVERSCAN: f      (set)      MOTION: <path>               (set)
//     TIME_SCALING: a/b           BACKGROUND_MOVIE { MOVIE, properties }
//     X_OFFSET: n      (set)      BACKGROUND_IMAGES { DIR, TEMPLATE, START,
//     Y_OFFSET: n      (set)        END, STEP (!= 1), properties }
//     ROTATION: -90|90|180        or BACKGROUND_IMAGE { IMAGE, properties }
//     CYCLE: yes|no             }
//     ENABLED: no        (only when false)
//     IS_FILM_PLATE: no  (only when false)
//   POSE { NAME, FRAME }   DEVICE { ADDRESS, PROBLEM_TYPE }
//   BODY_SEARCH_PARAMS { BODY_NAME, SEARCH_PARAMS }
//   FRAME_RANGE { START, END, NAME: "n", BODY_NAME_SUFFIX: "s" ... }
//   SCALING_VAR { DESCRIPTION: "d", VALUE: f }
//   IDENTIFIED_POINT_COLOR_OVERRIDES { ROOT { NAME, COLOR: #rrggbb } |
//     SELECTED_BODY { COLOR } | SELECTED_BODY_DESCENDANTS { COLOR } ... }
//   MARKER_LOCAL_FCURVE / MARKER_WEIGHT_FCURVE { MARKER_ID: n, KEY ... }
//   <kind>_FCURVE { SYS_VAR_DESCRIPTION: "d", KEY ... }, GUIDE_WEIGHT_FCURVE
//     preceded by the line "GUIDE_WEIGHT_SCALE: linear"
//   KEY { FRAME_ID: n, VALUE: v (or x y z), TANGENTS { ... } (when explicit) }
//   ACQUIRED_IMAGE_GLOB_COORDS { CAMERAS: 1-3 5, LEFT_EDGE_X, RIGHT_EDGE_X,
//     TOP_EDGE_Y, BOTTOM_EDGE_Y }, one block per distinct region
//   NOTES { <text as stored> }
//
// Messages go to globalErrorChain unless a chain is passed. Besides the
// scanner's and the value scanners' own, the readers push:
//   "Invalid value for <tag>."          background property, region edge
//                                       (errors); FRAME_OFFSET, START, END,
//                                       STEP of an additional camera and a
//                                       RIZI_CAM FPS / BASE_FPS (warnings)
//   "Unknown POSE_ROT_ORDER." / "Unknown INTERP_MODE"   warnings
//   "Invalid FRAME", "No FRAME specified.", "No NAME specified.",
//   "No MOVIE specified.", "No COLOR specified.",
//   "Unable to read value for COLOR.", "Unable to read <section> section."
//   "Error reading <path>.", "Invalid value for <path>." (values > 0 only),
//   "Unable to read X value." (Y, Z) for a point key's VALUE
//   "Body name \"<n>\" has invalid characters." then
//   "Invalid value specified for BODY_NAME."
//   "Bad range.", "Camera range <a>-<b> lists more than 10000 cameras.",
//   "More than 10000 cameras have image regions.", "Unknown tag <tag>."
//   (warning)
// and on the standard error stream "tag: <tag>" for a tag of an additional
// camera's image section that is no property; IDENTIFIED_POINT_COLOR_OVERRIDES
// writes "Unknown tag <tag>.\n" to its error stream.
#ifndef NADLET_FORMATS_PROJECT_BH_PROJECT_BLOCKS_H
#define NADLET_FORMATS_PROJECT_BH_PROJECT_BLOCKS_H

#include <istream>
#include <map>
#include <optional>
#include <ostream>

#include "formats/capture/bh_image_region.h"
#include "formats/project/bh_project.h"
#include "toolkit/core/bh_scanner.h"
#include "toolkit/core/bt_env.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/bt_tag_writer.h"
#include "toolkit/core/error_chain.h"

// The most cameras one region map may hold, and one range may list: camera
// numbers are small, and a range such as 1-2000000000 must not allocate.
constexpr int kMaxRegionCameras = 10000;

// --- Readers --------------------------------------------------------------------------------

// Fills a record that the caller has set to its defaults (reading stops at a
// readTag error, left on the chain).
void readAdditionalCamera(BhProject::AdditionalCamera& record, std::istream& body,
                          BtAbstractEnv& env);
// One property line; *handled is false (and nothing happens) for a tag that
// is no property. A bad value pushes "Invalid value for <tag>." and leaves
// the field.
void readBackgroundProperty(BhProject::BackgroundProperties& properties, const BtStr& tag,
                            const BtStr& value, bool* handled);
// The project-level BACKGROUND_MOVIE body: MOVIE (process environment) and
// properties; false after an error (then neither output is meaningful).
bool readBackgroundMovie(std::istream& body, BhProject::BackgroundProperties& properties,
                         BtStr& movie);
// A POSE body: NAME and FRAME (an integer of at least 1); none after an
// error.
std::optional<BhProject::PoseFrame> readPoseFrame(std::istream& body);
std::optional<BhBodySearchParamsPaths::Entry> readBodySearchParamsEntry(std::istream& body,
                                                                         BtAbstractEnv& env);
// Appends one override per ROOT / SELECTED_BODY / SELECTED_BODY_DESCENDANTS
// section; stops at the first section with an error.
void readIdPointColorOverrides(BtDArray<BhProject::IdPointColorOverride>& out,
                               std::istream& body, std::ostream& errorStream);
// The KEY sections at the scanner's current level, appended to out; false at
// the first bad key.
bool readFCurveKeys(BhScanner& scanner, BtDArray<BhProject::FCurveKey<float>>& out);
std::optional<BhProject::MarkerPropertyFCurve<BtPoint>> readMarkerLocalFCurve(std::istream& body);
std::optional<BhProject::MarkerPropertyFCurve<float>> readMarkerWeightFCurve(std::istream& body);
std::optional<BhProject::SysVarPropertyFCurve> readSysVarFCurve(std::istream& body);
std::optional<BhProject::FrameRange> readFrameRange(std::istream& body);
std::optional<BhProject::ScalingVar> readScalingVar(std::istream& body);
// Appends the device of a DEVICE body unless a value is missing or an error
// is newest on chain after reading it.
void readDevice(BhProject& project, const char* body, ErrorChain* chain);
// Sets the region of every camera the block lists (inserted or replaced);
// nothing is stored after an error.
void readAcquiredImageGlobCoords(std::map<int, ImageRegion>& regions, std::istream& body,
                                 ErrorChain* chain);
// True when tag is edgeName; then the value, a finite float, goes to *edge,
// or "Invalid value for <tag>." is pushed and *edge is left.
bool readImageRegionEdge(const BtStr& tag, const BtStr& value, const char* edgeName,
                         float* edge, ErrorChain* chain);

// Body names: every character a letter, a digit or punctuation of the
// "POSIX" locale; the empty text is valid.
bool isValidBodyNameText(const BtStr& name);
bool checkBodyName(const BtStr& name, ErrorChain* chain);
bool checkBodyNameSuffix(const BtStr& suffix, ErrorChain* chain);

// --- Writers ----------------------------------------------------------------------------------

void writeBackgroundProperties(std::ostream& out,
                               const BhProject::BackgroundProperties& properties,
                               const BtStr& indent);
// The project-level block, when movie is not null.
void writeBackgroundMovie(std::ostream& out, const BhProject::BackgroundProperties& properties,
                          const BtStr& movie);
void writeAdditionalCamera(std::ostream& out, const BhProject::AdditionalCamera& camera);
void writePoseFrame(std::ostream& out, const BhProject::PoseFrame& frame);
void writeBodySearchParams(std::ostream& out, const BhBodySearchParamsPaths::Entry& entry);
// Nothing for an empty list.
void writeIdPointColorOverrides(std::ostream& out,
                                const BtDArray<BhProject::IdPointColorOverride>& overrides);
void writeFCurveKeys(BtTagWriter& writer, const BtDArray<BhProject::FCurveKey<float>>& keys);
void writeMarkerLocalFCurve(std::ostream& out,
                            const BhProject::MarkerPropertyFCurve<BtPoint>& curve);
void writeMarkerWeightFCurve(std::ostream& out,
                             const BhProject::MarkerPropertyFCurve<float>& curve);
void writeSysVarFCurves(std::ostream& out, const BtStr& blockName,
                        const BtDArray<BhProject::SysVarPropertyFCurve>& curves);
void writeFrameRange(std::ostream& out, const BhProject::FrameRange& range);
void writeScalingVar(std::ostream& out, const BhProject::ScalingVar& variable);
void writeDevice(std::ostream& out, const BhProject::Device& device);
void writeAcquiredImageGlobCoords(std::ostream& out, const BtStr& blockName,
                                  const std::map<int, ImageRegion>& regions,
                                  const BtStr& indent);
// name + " {", the text as it is, and "}" on a line of its own; nothing for a
// null text.
void writeTextBlock(std::ostream& out, const BtStr& name, const BtStr& text);

// A float in the default stream format (six significant digits).
BtStr floatText(float value);

#endif  // NADLET_FORMATS_PROJECT_BH_PROJECT_BLOCKS_H
