// Shared check of the problem definition fuzz targets: whether the names a
// definition writes into name fields can be written there at all.
#ifndef NADLET_FUZZ_PROBLEM_DEF_FUZZ_SUPPORT_H
#define NADLET_FUZZ_PROBLEM_DEF_FUZZ_SUPPORT_H

#include "formats/model/bh_problem_def.h"

namespace problem_def_fuzz {

// True when `holds` accepts every body name, parent name and marker body
// name of the definition.
template <class Holds>
bool everyBodyNameHolds(const BhProblemDef& def, Holds holds) {
  for (const BhPDDBodyMap* body : def.bodies()) {
    if (!holds(body->name) || !holds(body->parent)) return false;
  }
  for (const BhPDDRealMarker* m : def.realMarkers()) {
    if (!holds(m->bodyName)) return false;
  }
  for (const BhPDDFixMarker* m : def.fixMarkers()) {
    if (!holds(m->bodyName)) return false;
  }
  for (const BhPDDDoubleMarker* m : def.doubleMarkers()) {
    if (!holds(m->bodyName)) return false;
  }
  for (const BhPDDArtificialMarker* m : def.artificialMarkers()) {
    if (!holds(m->bodyName) || !holds(m->secondBodyName)) return false;
  }
  return true;
}

}  // namespace problem_def_fuzz

#endif  // NADLET_FUZZ_PROBLEM_DEF_FUZZ_SUPPORT_H
