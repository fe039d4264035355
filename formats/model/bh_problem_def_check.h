#pragma once

// Consistency checks of a problem definition (members of BhProblemDef,
// declared in bh_problem_def.h, defined in bh_problem_def_check.cpp).
//
// The reader tests only what each line needs; BhProblemDef::validate tests
// the whole, in this order, and pushes the message of the first failure:
//   1. every parent other than "ReferenceSystemZero" is a known body (a body
//      whose parent is itself passes; cycles are not looked for);
//   2. system variable ids are 1, 2, 3, ... in array order;
//   3. system variable descriptions are unique;
//   4. body names are unique (the first duplicate in byte order is named);
//   5. marker ids start at 1;
//   6. marker ids follow the numbering rules below;
//   7. to 11. every marker's bodies are acceptable: fix, global direction and
//      double markers need a known body; real markers a known body or
//      "ReferenceSystemZero"; artificial markers the same for both bodies.
// A known body is a body name of the definition; "ReferenceSystemZero" is
// never a known body.
//
// Numbering rules (ids compared exactly):
//   real markers       1, 2, 3, ... in array order
//   global direction   continue after the number of real markers
//   fix markers        continue after the id of the last real marker (0)
//   double markers     continue after the last fix id, else the last real id
//   artificial pairs   all first and second point ids, sorted, continue after
//                      the last double, fix, global direction or real id
//
// BhProblemDef::checkRealMarkers is a separate check of the real markers'
// bodies and ids, reporting on the chain it is given.

#include "formats/model/bh_problem_def.h"
