// Where the reader of a text file stands, for messages, and the bound on the
// lines that the readers of the text formats take.
//
// Bound
//   No line of a text format is longer than kBtMaxLineLength characters (line
//   end excluded); a reader that meets a longer one ends the read with
//   reportLongLine's message instead of growing it without end.
//
// Position
//   A BtTextPosition names the file a stream reads and counts its line feeds
//   as the reader takes them, whatever it reads them with (lines, numbers,
//   single characters, skips). While it lives, the stream reads through it: it
//   stands between the stream and the stream's buffer, keeps the stream's
//   state, and passes tellg and the seeks that return into the text read so
//   far on without losing the count (a seek elsewhere, as to the end and back,
//   is passed on too; a read from a position never counted leaves the line
//   unknown). Destroying it hands the buffer back, positioned where reading
//   stopped when the buffer can seek.
//
// Quoting file text
//   A message that quotes text from a file quotes at most kBtQuoteLength
//   characters of it, followed by "..." when there was more (messageExcerpt).
#ifndef NADLET_TOOLKIT_CORE_BT_TEXT_POSITION_H
#define NADLET_TOOLKIT_CORE_BT_TEXT_POSITION_H

#include <istream>
#include <memory>

#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"

inline constexpr int kBtMaxLineLength = 1 << 20;
inline constexpr int kBtQuoteLength = 80;

class BtTextPosition {
 public:
  // Attaches to in, naming the file fileName (copied); in stands at the
  // start of line firstLine (0: a line not known).
  BtTextPosition(std::istream& in, const char* fileName, long firstLine = 1);
  ~BtTextPosition();
  BtTextPosition(const BtTextPosition&) = delete;
  BtTextPosition& operator=(const BtTextPosition&) = delete;

  // The number of the line being read (1 + line feeds taken), or 0 when it
  // is not known.
  long line() const;
  const BtStr& fileName() const { return fileName_; }

  // The position of the stream's reader, when the stream reads through one;
  // else null.
  static const BtTextPosition* of(const std::istream& in);

 private:
  class CountingBuffer;

  std::istream& in_;
  std::streambuf* source_;
  BtStr fileName_;
  std::unique_ptr<CountingBuffer> buffer_;
};

// Pushes the error that ends a read at a line longer than kBtMaxLineLength:
//   "Line <n> of '<file>' is longer than 1048576 characters."
//   "A line of '<file>' is longer than 1048576 characters."  (line unknown)
//   "A line is longer than 1048576 characters."              (no position)
void reportLongLine(const std::istream& in, ErrorChain* chain);

// text itself when it has at most kBtQuoteLength characters; else its first
// kBtQuoteLength characters and "...". A null text gives the empty string.
BtStr messageExcerpt(const BtStr& text);
BtStr messageExcerpt(const char* text);

#endif  // NADLET_TOOLKIT_CORE_BT_TEXT_POSITION_H
