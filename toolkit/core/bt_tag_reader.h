// Reading tag/value text: readTag takes the next entry off a stream, and the
// value scanners take typed values off the front of a value text.
//
// The notation, line by line (a line ends at '\n'; a '\r' before it, or at
// the end of the input, is dropped):
//   empty or blank line            skipped
//   first non-blank character '#'  comment line, skipped
//   TAG ':' VALUE                  single-valued entry, split at the FIRST ':'
//                                  of the line (so "A:B {" is tag A, value
//                                  "B {")
//   TAG '{'  body lines  '}'       block entry; its value is the body
//   anything else                  error
// - Tags are the text before the separator, trimmed; they are not validated.
// - A single value continues on the next line while it ends with '\' (the
//   very last character of the line): the '\' becomes '\n' and the next line
//   is appended as it stands. The gathered value is then trimmed. A '#' after
//   a value belongs to the value.
// - After a block's '{' only blanks and a '#' comment may follow.
// - The body of a block is every line up to the matching closing line, each
//   followed by '\n':
//     * leading blanks and tabs of every line are removed;
//     * a line whose first non-blank character is '#' becomes an empty line;
//     * a line starting with '}' closes one level; only blanks, tabs and a '#'
//       comment may follow it. At level 0 it ends the block (and is not part
//       of the body); deeper, it enters the body as "}\n";
//     * a '{' opens a level when it is the last non-blank character of its
//       line or is followed only by blanks and a '#' comment; elsewhere a '{'
//       is an ordinary character, as is a '}' that does not start its line;
//     * a '\' just before the line end joins the next line: both lines enter
//       the body as they stand, and braces on the joined line never count;
//     * a non-empty body therefore ends with '\n'. NUL bytes are dropped.
//   Nesting depth is a plain counter; there is no limit.
// - No line, of an entry or of a body, may be longer than kBtMaxLineLength
//   characters (bt_text_position.h); a value joined over several lines may.
//   Example: "CAM {", "   A: 1", "   B {", "      C: 2", "   }", "}" give the
//   tag CAM and the body "A: 1\nB {\nC: 2\n}\n".
//
// Value scanners: each takes the value text, removes leading whitespace
// (unless said otherwise), converts the front of it and on success removes
// what it converted and returns true. On failure it pushes its message and
// returns false, leaving the value as it was after the whitespace removal. A
// null value (as scanToken leaves one) counts as empty. Messages go to the
// given chain (default: globalErrorChain). Text from the input never becomes
// a printf format.
#ifndef NADLET_TOOLKIT_CORE_BT_TAG_READER_H
#define NADLET_TOOLKIT_CORE_BT_TAG_READER_H

#include <istream>

#include "toolkit/core/bt_double_linked_list.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"

// Reads the next entry of tag/value text from in.
// - At the end of input (only blank and comment lines left) it returns true
//   and leaves tag, value and *isSingleValue untouched: callers set tag to the
//   null string first and find the end of input by its staying null.
// - Otherwise *isSingleValue (when given) tells a single-valued entry from a
//   block, and the stream is left at the start of the line after the entry.
// Errors, on chain, return false:
//   "No ':' or '{' following tag '<line>'."
//   "Invalid characters trailing '{' for '<tag>'."
//   "Hit end of file without reading '}' for tag <tag>"   (no full stop)
//   "Invalid character ('<c>') trailing '}' for '<tag>'."
//   "Insufficient memory."
//   reportLongLine's message for a line longer than kBtMaxLineLength (the
//   stream then stands inside that line)
// A tag or line quoted by a message is cut as messageExcerpt cuts it.
// After a block error tag holds the block's tag and value is unchanged.
bool readTag(std::istream& in, BtStr& tag, BtStr& value, bool* isSingleValue,
             ErrorChain* chain = &globalErrorChain);

// The end of a block body held in memory (body starts after the opening
// line, at depth 1). On success bodyEnd is the '}' of the closing line and
// next the start of the line after it; on an error (the same messages as
// readTag, on chain) both are where scanning stopped and closed is false.
struct BtBlockEnd {
  const char* bodyEnd;
  const char* next;
  bool closed;
};
BtBlockEnd findBlockEnd(const char* body, const BtStr& tag,
                        ErrorChain* chain = &globalErrorChain);

// --- Value scanners --------------------------------------------------------------
// [A-Za-z_][A-Za-z0-9_]*; "Expecting identifier." for an empty value,
// "Invalid identifier." otherwise; the null string on failure.
BtStr scanIdentifier(BtStr& value, ErrorChain* chain = &globalErrorChain);
// Base-10 integers with an optional sign. A value outside the type's range
// fails: "Invalid integer value.". scanLong sets *out also on failure (0);
// scanInt only on success.
bool scanLong(BtStr& value, long* out, ErrorChain* chain = &globalErrorChain);
bool scanInt(BtStr& value, int* out, ErrorChain* chain = &globalErrorChain);
// Unsigned integers: decimal, 0x hexadecimal or leading-0 octal. A leading
// minus sign or a value outside the type's range fails with "Invalid integer
// value."; *out is set only on success.
bool scanULong(BtStr& value, unsigned long* out,
               ErrorChain* chain = &globalErrorChain);
bool scanUInt(BtStr& value, unsigned* out,
              ErrorChain* chain = &globalErrorChain);
// '#' and six hex digits, or "0x" and hex digits, followed by the end or
// whitespace (BtParseRgbHex); *rgb = 0x00RRGGBB. "Invalid color value.".
bool scanColor(BtStr& value, unsigned* rgb,
               ErrorChain* chain = &globalErrorChain);
// The run of letters and digits at the front as BtStr::toBool reads it
// (1, 0; TRUE ON YES, FALSE OFF NO in any case). "Invalid boolean value.".
bool scanBool(BtStr& value, bool* out, ErrorChain* chain = &globalErrorChain);
// strtod; infinities, NaN and out-of-range magnitudes are refused. *out is
// set whenever the value was not empty. With report: "No value given." for
// an empty value, else "Invalid floating point value.".
bool scanDouble(BtStr& value, double* out, bool report,
                ErrorChain* chain = &globalErrorChain);
// scanDouble (reporting), narrowed to float; a value beyond the float range
// is refused too. *out only on success.
bool scanFloat(BtStr& value, float* out, ErrorChain* chain = &globalErrorChain);
// Three floats in turn; xyz is written only when all three read. A failure
// adds "Invalid X component" (Y, Z; no full stop) after the number's own
// message, on the same chain.
bool scanVec3(BtStr& value, float xyz[3], ErrorChain* chain = &globalErrorChain);
// scanVec3 (global chain) until the value is empty; each triple is appended
// to out as a malloc'd float[3] that the caller frees with free(). Triples
// read before a failure stay in the list.
bool scanVec3List(BtStr& value, BtDoubleLinkedList& out);
// The word up to the first blank, tab, '\n' or '\r', as a frame-rate kind
// name (BtFrameRateKindFromName); *kind is set to the kind (11 for none).
// "Unsupported timecode rate.".
bool scanTimecodeRate(BtStr& value, int* kind,
                      ErrorChain* chain = &globalErrorChain);
// Skips leading delimiters and takes the text up to the next delimiter; the
// value loses the token and that one delimiter and becomes null when the
// token reached its end. No other whitespace is removed. Without a token:
// "Expecting token.", token = "" (not null), value null.
bool scanToken(BtStr& value, const char* delimiters, BtStr& token,
               ErrorChain* chain = &globalErrorChain);
// out = the text before the first c (no whitespace removal); c stays at the
// front of the value. "'<c>' expected." on globalErrorChain when c is absent.
bool scanUpTo(BtStr& value, char c, BtStr& out);
// s at the front (after whitespace) is removed. "'<s>' expected.".
bool expectString(BtStr& value, const char* s,
                  ErrorChain* chain = &globalErrorChain);
// quote, text, quote. Inside, '\' escapes the next character; in the result
// '\' + quote becomes the quote and "\\" becomes '\'. Messages:
// "'<quote>' expected." (missing opening quote), "No closing '<quote>' found.".
bool scanQuoted(BtStr& value, char quote, BtStr& out,
                ErrorChain* chain = &globalErrorChain);
bool scanDoubleQuoted(BtStr& value, BtStr& out,
                      ErrorChain* chain = &globalErrorChain);
bool scanSingleQuoted(BtStr& value, BtStr& out);  // globalErrorChain

// --- Line helpers ------------------------------------------------------------------
// Length of the identifier at the front (0 for none, or a null text).
int identifierLength(const BtStr& text);
// Removes everything up to and including the first '\n' (all of it when
// there is none).
void skipLine(BtStr& text);
// Removes leading whitespace (only up to a line end with stopAtLineEnd) and,
// with skipComments, every following line that starts with '#' together with
// the whitespace after it.
void skipBlanksAndComments(BtStr& value, bool skipComments,
                           bool stopAtLineEnd = false);
// Not null, not empty, starts with '-' and is not a finite number.
bool looksLikeOption(const BtStr& text);

#endif  // NADLET_TOOLKIT_CORE_BT_TAG_READER_H
