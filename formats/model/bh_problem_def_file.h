#pragma once

// The problem definition file (".pdf"): one BhProblemDef as text. The reader
// and writer are members of BhProblemDef (read, readStream, writeFile, write,
// writeSections); this header adds the header functions and documents the
// layout. Every line ends with "\n".
//
//   Kel Problem Definition File             header, version 1.00; every 1.x
//   v1.00                                    version is read
//     2    # of variables -- var num, description      count line: two blanks,
//       1    hip x                                      the count, a comment
//       2    hip y
//     1    # of bodies, body names, parent names, graphics #, type
//    hip                 ReferenceSystemZero        1   1
//       1   2   3   6   5   4               transformation order
//      1                                    six mapping entries: variable 1,
//      2                                    variable 2,
//     -2                                    a constant and one term
//    0.500000                               (variable, coefficient),
//       1   2.000000
//     -1                                    a constant,
//    -1.250000
//      0                                    no variable,
//      0                                    no variable
//      1                                    type-one variable (type flag 1);
//                                           a type-two line follows for flag 2
//     1    # real markers, marker#, pred type #, weight, body name
//       1   0   1.000    hip
//     0    # fix markers, ID, weight, body name
//     0    # double markers, ID, double ID, weight, body name
//     0    # artificial pairs, pt1#, pt2#, weight, body1 name, body2 name
//   INCLUDE {                               any number of blocks
//     FILE_NAME: $QUARN_DATA_DIR/model/arm.pdf
//                                       (the path as BtStr::pathToStore
//                                       gives it for the data-directory
//                                       variable: it reads back unchanged)
//     BODY_NAME_SUFFIX: _l                  only when the suffix is not null
//     BODY_ID_OFFSET: 10
//     SYS_VAR_ID_OFFSET: 6                  only when not -1
//   }
//
// Line formats (writer; w = minimum width, numbers right-justified):
//   system variable  "  " id(w3) "    " description
//   body head        " " name field, parent field, id(w8), " ", type(w3)
//   body order       "    " six numbers separated by "   "
//   mapping entry    " " id(w3) ["\n " constant ["\n    " var "   " coef]...]
//   type one / two   " " variable(w3)
//   real marker      "  " id(w3) "   " prediction " " weight(w7) "    " body field
//   fix marker       "  " id(w3) " " weight(w7) "  " body field
//   double marker    "  " id(w3) " " double id(w3) " " weight(w7) "    " body field
//   artificial pair  "  " id(w3) " " second(w3) " " weight(w7) "    " body field
//                    "    " second body field
// Constants and coefficients are fixed with 6 decimals, weights with 3.
//
// Name field: a name of at most 20 characters is left-justified in exactly
// 20; a longer one is written as '"' name '"' and one blank. The reader takes
// the first character: a '"' starts a quoted name that must close on the same
// line and be followed by one blank; any other character starts a field of up
// to 20 characters that ends early after a line end or at the end of input.
// Names are trimmed when stored.
//
// A system variable's description is the rest of its line after the blanks
// that follow the id: at most 79 characters, trimmed. The writer refuses a
// longer description before writing anything (writeFile creates no file):
//   "The description of system variable <id> is longer than 79 characters:
//    \"<description>\"."
// It also refuses two bodies whose names are equal once trimmed, which the
// reader would take as one name given twice:
//   "Multiple bodies would read back as \"<trimmed name>\"."
//
// Reading stops at the first failure with its messages on globalErrorChain
// (innermost first, so the file-level message is newest); the section being
// read keeps its complete records. Counts are never used to allocate: records
// are appended as they are read. Numbers that do not fit a finite float are
// read failures (they could not be written back). A quoted name longer than
// kBtMaxLineLength ends the read with reportLongLine's message (then "Unable
// to read body name." or its parent's message). Names and key words quoted by
// messages are cut as messageExcerpt cuts them.

#include <iosfwd>

#include "formats/model/bh_problem_def.h"
#include "toolkit/core/bt_str.h"

// "Kel Problem Definition File".
extern const BtStr problemDefinitionFileMagic;
constexpr float kProblemDefinitionVersion = 1.0f;

// The header alone (version 1.0); messages of the data-file header reader on
// globalErrorChain.
bool readProblemDefinitionHeader(std::istream& is);
void writeProblemDefinitionHeader(std::ostream& os);
// Reads the header; true unless the newest global message is then an error.
bool isProblemDefinitionStream(std::istream& is);

// Reads a name field; null after pushing its message.
BtStr readProblemDefinitionNameField(std::istream& is);
// Writes a name field (a null name as an empty one).
void writeProblemDefinitionNameField(std::ostream& os, const BtStr& name);
