// Reading the project file (BhProject::read and BhProject::readStream are
// declared in bh_project.h).
//
// File layout (text, lines end in '\n'; a '\r' before it is dropped):
//   line 1   "Kel Project File" (trailing white space ignored)
//   line 2   "v" major "." minor; accepted: major 3, minor 0 (blanks before
//            either number are skipped, anything after the minor ignored)
//   then, in any order:
//     blank lines and comment lines (first non-blank character '#')
//     NAME: value        a line entry; the line is trimmed, so the value has
//                        no leading or trailing white space
//     NAME {             a block entry; the rest of the opening line is
//       body lines       ignored; the body ends at a line that is "}" alone
//     }                  (trimmed) at depth 0, or at a line beginning with
//                        "*END*" at any depth; a line holding a '{' before
//                        its first '#' raises the depth, a lone "}" deeper
//                        than 0 lowers it. Body lines are kept exactly as read,
//                        each followed by '\n'.
//   NAME is a letter or '_' followed by letters, digits and '_' (ASCII). It
//   is matched without regard to case against each table row's name and then
//   its preferred name, rows in table order; the row decides whether the
//   entry must be a line or a block. A last line without '\n' is read like
//   any other (a block's closing line included).
//   Entries the table does not know are kept in `properties` as read.
//
// Reading resets every entry of the table to its default first (MAX_POINT_ERROR
// 0.4), applies the entries in file order, squares the guide weights unless
// the file says GUIDE_WEIGHT_SCALE: linear, and leaves `changes` null. A
// PROJECT_IS_TEMPORARY entry makes fileName null. `properties` is not reset.
//
// Messages (errors on globalErrorChain; the reader stops at the first):
//   "Unable to open file '<path>'." (after BtIFStream's refusal of a
//   directory or other non-regular file)   "Unable to stat file '<path>'."
//   "Not a project file." / "KelProject file is corrupted." /
//   "Incompatible project file."      then "Error reading <path>." (read only)
//   "Invalid identifier."             "Colon missing after entry '<name>'."
//   "Open curly brace missing after entry '<name>'."
//   "Missing ':' or '{' after tag."
//   "Unexpected end of file encountered while reading value for identifier
//    '<name>'."                        (the name cut as messageExcerpt cuts it)
//   reportLongLine's message for a line longer than kBtMaxLineLength
//   any error of an entry's value (bh_project_values.h)
// each of the entry errors followed by "Unable to parse project entry.".
#ifndef NADLET_FORMATS_PROJECT_BH_PROJECT_READER_H
#define NADLET_FORMATS_PROJECT_BH_PROJECT_READER_H

#include <istream>

#include "formats/project/bh_project.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_str.h"

// Reads lines 1 and 2 of in and checks them.
bool checkProjectHeader(std::istream& in);
// Line 1: "Not a project file." for a null line or another magic.
bool checkProjectMagic(BtStr& line);
// Line 2: "KelProject file is corrupted." for a malformed line,
// "Incompatible project file." for a version other than 3.0.
bool checkProjectVersion(BtStr& line);

// How the block reader takes one body line (already split at its line end):
// a line beginning with "*END*" ends the block at any depth; a lone "}"
// (white space aside) ends it at depth 0 and closes a nested section
// deeper; a line with a '{' before its first '#' opens a nested section.
// readEntryBlock counts no brace of a line that ends in '\' nor of the line
// it continues (a value over several lines, as the tag writer writes it).
enum class BhBlockLine { kEndMarker, kClosingBrace, kOpensSection, kPlain };
BhBlockLine classifyBlockLine(const char* line, int length);

// Gathers a block body after its opening line; false after the end-of-file
// error, which names the entry as name.
bool readEntryBlock(std::istream& in, BtStr& body, const BtStr& name);

// Removes leading white space and the identifier from line and returns the
// identifier; the null string after "Invalid identifier.".
BtStr parseIdentifier(BtStr& line);

// The table row the identifier names, with the ':' or '{' (and the white
// space after it) removed from rest; null for an unknown identifier (no
// message) and after "Colon missing ..." / "Open curly brace missing ...".
// seen (one flag per row, grown as needed) gets the flag of the row found.
const EntryTypeLookupRec_t* findEntryType(const BtStr& identifier, BtStr& rest,
                                          BtDArray<bool>& seen);

#endif  // NADLET_FORMATS_PROJECT_BH_PROJECT_READER_H
