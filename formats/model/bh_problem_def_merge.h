#pragma once

// Includes and merging of problem definitions.
//
// A definition may include others through its INCLUDE sections, each with a
// body-name suffix and id offsets. BhProblemDef::resolveIncludes reads every
// included file (resolving its own includes first) and merges the includer
// and the included definitions into one self-contained definition with an
// empty include list:
//   - system variables: the includer's, then each included file's with its
//     ids raised by SYS_VAR_ID_OFFSET (-1: by the number of variables merged
//     so far) and the suffix appended to the descriptions;
//   - bodies: names and parent names (except "ReferenceSystemZero") take the
//     suffix, ids rise by BODY_ID_OFFSET, and every variable reference rises
//     by the variable offset;
//   - markers: body names take the suffix ("ReferenceSystemZero" included);
//     afterwards all markers are renumbered in one sequence from 1: real,
//     global direction, fix, double markers, then both points of every
//     artificial pair in turn.
// A failure ("Unable to include sub-problem definition data." on
// globalErrorChain, after the failing read's messages) leaves the includer as
// it was. A file that includes itself, directly or through others, fails with
// "Problem definition '<path>' includes itself.". Relative FILE_NAMEs are
// taken relative to the working directory.
//
// Marker renumbering map: element v - 1 holds the new id of old id v (0 for
// an id no marker has); it is sized by the largest marker id. Ids below 1 are
// not in the map and keep their value.

#include "formats/model/bh_problem_def.h"
#include "toolkit/core/bt_array.h"

// Sizes map to def.maxMarkerId() and numbers, from 1, the ids of the real,
// global direction, fix and double markers and the first then second point
// of each artificial marker, in array order.
void buildMarkerRenumbering(const BhProblemDef& def, BtDArray<int>& map);
// Replaces every marker id (both points of an artificial marker) by
// map[id - 1]; ids outside the map are left as they are.
void renumberMarkers(BhProblemDef& def, const BtDArray<int>& map);
// Both in turn.
void markerRenumbering(BhProblemDef& def);
