// Text services on BtStr beyond the class itself.
//
// Environment references: a reference is '$' followed by a name that runs up
// to, not including, the first '/', ' ', '\t', '\f' or '\n' (or the end);
// every other character, '$', '{' and '}' included, belongs to the name, so
// "$A$B" names "A$B". The BtStr members expandEnv*, withEnv*Expanded,
// substituteEnv and withEnvSubstituted (declared in bt_str.h, defined with
// these functions) expand such references and write them back:
//   - expansion replaces each reference whose variable is set by its value
//     (the Path forms first drop the value's trailing '/'); a value holding
//     references is expanded in turn; a reference to an unset variable stays
//     as written; a reference met again while its own value is being
//     expanded (a cycle) stays as written. Every 0x7F byte of the result
//     becomes '$'.
//   - contraction replaces a leading value of the variable (its trailing '/'
//     removed) by "$" and the variable's name, only at a path-component
//     boundary: with HOME=/home/u, /home/u/x becomes $HOME/x, while /home/u2
//     stays. A variable that is unset or set but empty contracts nothing.
#ifndef NADLET_TOOLKIT_CORE_BT_STR_TEXT_H
#define NADLET_TOOLKIT_CORE_BT_STR_TEXT_H

#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_str.h"

// Negative, 0 or positive. Texts compare by bytes, except that runs of
// decimal digits standing at the same position in both compare by their
// numeric value (of any length): "file2" < "file10", "a1b2" < "a1b10".
// Runs of equal value compare equal ("a01" and "a1" give 0). A null string
// sorts before every other.
int BtNaturalCompare(const BtStr& a, const BtStr& b);

// stem = name without its trailing decimal digits, number = their value
// (BtStr::toInt); without trailing digits stem = name and number = 1.
void BtSplitTrailingNumber(BtStr& stem, int* number, const BtStr& name);

// The stem followed by the trailing number plus one, without leading zeros:
// cam -> cam2, cam7 -> cam8, cam09 -> cam10, 12 -> 13. Numbers of any length
// are incremented exactly.
BtStr BtIncrementName(const BtStr& name);

// The names of the references in text whose variable env does not hold, each
// once, in the order of their first reference: "$A/x/$B/$A" with A and B
// unset gives A, B. An empty name ("$/", a '$' at the end) names no variable.
// Read on a path after expansion, these are the references that stayed as
// written because their variable is unset.
BtDArray<BtStr> BtUnsetEnvReferences(const BtStr& text, BtAbstractEnv& env);

// The pieces between separators, empty ones kept: "a,,b" -> a, "", b;
// "" -> one empty piece; "a," -> a, "". A null text gives no piece.
BtDArray<BtStr> BtSplit(const BtStr& text, char sep);
BtDArray<BtStr> BtSplitLines(const BtStr& text);  // BtSplit at '\n'

#endif  // NADLET_TOOLKIT_CORE_BT_STR_TEXT_H
