#pragma once

// Comparison, queries, editing and consistency checks of a body definition
// (members of BhBodyDef, declared in bh_body_def.h, defined in
// bh_body_def_edit.cpp). Bodies and markers handed in are copied, never
// adopted.
//
// Marker numbering of a consistent body definition: the kinds real, fixed,
// double and artificial are each numbered consecutively in array order, and
// each non-empty kind after the first starts one above the last number of
// the nearest earlier non-empty kind; the first number of all is 1.
//
// BhBodyDef::validate (against the stored problem definition) pushes the
// first failure on globalErrorChain, in this order:
//   "There are duplicate body names in the bodydef."
//   "The number of bodies in the bodydef does not match the problem definition."
//   "The marker ids do not start at 1 in the bodydef."
//   "The markers are not consecutively numbered in the bodydef."
//   "The number of markers in the bodydef does not match the problem definition."
// BhBodyDef::crossCheck compares a body definition with a problem definition
// kind by kind (real, fix, double, artificial marker counts; artificial
// entries are two per pair), then the body names, and stops at the first
// mismatch.
//
// Null body slots (a read that stopped early) take part in no comparison:
// comparisons of bodies treat two null slots as equal and a null slot as
// unequal to a body; name checks skip them.

#include "formats/model/bh_body_def.h"
