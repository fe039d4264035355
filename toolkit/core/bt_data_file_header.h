// The data-file header: the first two lines of every text data file.
//
// Format
//   line 1: the file's id text (its magic), then '\n';
//   line 2: 'v', the format version in fixed notation with two decimals,
//           then '\n' (version 1 is written "v1.00").
//
// A reader passes the id of its format and the version it understands; a file
// is accepted when its first line begins with the id (anything after the id
// on that line is ignored) and the integer part of its version equals that of
// the reader's.
#ifndef NADLET_TOOLKIT_CORE_BT_DATA_FILE_HEADER_H
#define NADLET_TOOLKIT_CORE_BT_DATA_FILE_HEADER_H

#include <iosfwd>

#include "toolkit/core/bt_str.h"

class ErrorChain;

// Writes the header and leaves the stream's precision and flags as they
// were. A null id sets badbit and writes nothing.
void writeDataFileHeader(std::ostream& os, const char* id, float version);

// Reads and checks the header, leaving the stream after it. On failure
// pushes on chain (null: globalErrorChain), oldest first:
//   no first line:   "Unable to read data file header.", "File is not a " + id
//   wrong id:        "Invalid datafile header id.", "File is not a " + id
//   no version:      "Unable to read data file version."
//   other major:     "Unsupported datafile version %.2f. Application uses
//                     version %.2f."
//   either line longer than kBtMaxLineLength: reportLongLine's message
// and answers false; true when the header was accepted.
bool readDataFileHeader(std::istream& is, const BtStr& id, ErrorChain* chain,
                        float appVersion);

#endif  // NADLET_TOOLKIT_CORE_BT_DATA_FILE_HEADER_H
