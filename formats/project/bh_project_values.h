// Project entry values and the change list (BhProject::setEntry,
// BhProject::unsetEntry, BhProject::noteChange and the setters, declared in
// bh_project.h).
//
// setEntry applies the value text of one entry, by entry type:
//   path and text entries   the value with its "$NAME" references expanded
//                           (trailing '/' of each variable's value dropped),
//                           with the process environment or the reader's, as
//                           the entry's row says; RAW_DATA, GLOB_IDS,
//                           GFX_MODEL and MOTION then lose ".gz" / ".Z"
//                           (unless the name would then not read back as
//                           itself: end in white space or in another such
//                           ending);
//                           PROBLEM_TYPE also resets PROBLEM_DEF;
//                           TEMPORARY_FILE appends one path per line
//   NUM_CAMERAS, FRAMES_PER_SEC, MIN_VISIBILITY, MIN_KEEP_VISIBILITY
//                           leading base-10 integer (strtol; none reads as 0,
//                           trailing text ignored; clamped to the int range)
//   MAX_POINT_ERROR, FLOOR_Y   leading number (strtod)
//   IMAGE_DISPLAY_GAMMA     a number above 0, else the error
//                           "Invalid value for IMAGE_DISPLAY_GAMMA."
//   MARKER_RADIUS, IMPULSE  the whole value a finite number, else
//                           "Invalid value for MARKER_RADIUS." (IMPULSE)
//   THRESHOLDS              short integers separated by white space, up to
//                           the first that does not read
//   GUIDE_WEIGHT_SCALE      "linear", "quadratic"; anything else warns
//                           "Unknown value for GUIDE_WEIGHT_SCALE: <value>"
//                           and counts as linear
//   PROJECT_IS_TEMPORARY    sets the reader's temporary flag
//   blocks                  read by the block readers (bh_project_blocks.h);
//                           after any error pushed while reading the body the
//                           error "Unable to read <NAME> section." follows and
//                           nothing is stored (DEVICE adds no such message)
// A value that changes a field notes the field's label (entryChangeLabel).
//
// The change list: null, or labels joined by ", " in the order noted; a
// label is not added when the list already contains its text anywhere.
#ifndef NADLET_FORMATS_PROJECT_BH_PROJECT_VALUES_H
#define NADLET_FORMATS_PROJECT_BH_PROJECT_VALUES_H

#include "formats/project/bh_project.h"
#include "toolkit/core/error_chain.h"

// Remembers the newest message of globalErrorChain, so that a reader can
// tell whether any error was pushed since, even when a later warning is now
// the newest message. The chain must not be cleared in between.
class BhErrorMark {
 public:
  BhErrorMark() : mark_(globalErrorChain.head()) {}
  bool errorSince() const {
    for (const ErrorChainNode* node = globalErrorChain.head(); node != nullptr && node != mark_;
         node = node->next()) {
      if (node->isError()) return true;
    }
    return false;
  }

 private:
  const ErrorChainNode* mark_;
};

// The label noted when the entry's field changes; null for entries without
// one (MARKER_RADIUS, IMPULSE, THRESHOLDS, the region map, TEMPORARY_FILE,
// the flags and, through setEntry, the appended block lists).
const char* entryChangeLabel(int entryType);

// "lower limit", "upper limit", "guide value", "guide weight",
// "lower limit weight", "upper limit weight" for the system-variable curve
// entry types; null for any other.
const char* sysVarFCurveKindWords(int entryType);

#endif  // NADLET_FORMATS_PROJECT_BH_PROJECT_VALUES_H
