// BtStr: the toolkit's string, plus helpers on NUL-terminated char arrays.
//
// Data layout
//   BtStr is a handle of two fields: `rep` (a shared, reference-counted text
//   block; null for the null string) and `offset` (index in the block of this
//   string's first character).
//   BtStr::Rep holds `data` (malloc'd block), `size` (bytes in use from the
//   start of the block, the terminating NUL included) and `refCount` (handles
//   holding the rep). The block's capacity is `size` rounded up to the next
//   multiple of 4, and from 32 bytes on to the next multiple of a quarter of
//   size's highest power of two (btGrowthRoom(size, 4), bt_growth.h); the
//   block is reallocated only when that capacity changes, so a text that
//   grows a character at a time is moved O(log n) times.
//   The text of a handle is data + offset, its length size - offset - 1. Bytes
//   before offset are a dead prefix this handle does not show.
//
// Contract
//   - The null string (no rep) is distinct from the empty string (a rep whose
//     block holds only the NUL). Only construction, destruction, assignment,
//     isNull, setNull, ==, !=, print, toBool, firstToken, takeLine, the
//     operands of operator+ and appending (+=, insert, which start a null
//     string from the empty one) accept the null string; every other operation
//     requires a non-null string, and positions and counts must lie within the
//     text (0 <= pos <= length, pos + n <= length).
//   - Copies share the rep. Every change in place detaches first when the rep
//     is shared (copy on write): the handle gets a private copy of its own text
//     at offset 0.
//   - Removing a prefix, remove(0, n): when the rep is shared, or while
//     (size - 1) / 2 is greater than the new offset, only the offset moves (no
//     copy, no detach); otherwise the remaining text moves down in the block.
//     trimLeft, takeLine, nextToken and the tag readers all rely on this.
//   - Assigning a string its own tail (s = s.c_str() + k; also format,
//     readLine and readUntil when the result is such a tail) only moves the
//     offset.
//   - Formatted text (format, appendFormat, BtStrVFormat) passes through a
//     1024-byte buffer: output beyond 1023 characters is cut.
//   - Nothing here throws or reports: conversions answer false, searches false
//     or the sentinel 2147483647.
#ifndef NADLET_TOOLKIT_CORE_BT_STR_H
#define NADLET_TOOLKIT_CORE_BT_STR_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <iosfwd>

class BtAbstractEnv;

class BtStr {
 public:
  // The shared text block. Created with refCount 0; a handle takes it with
  // addRef. Only handles free it (release only counts).
  class Rep {
   public:
    explicit Rep(const char* text);           // copy of a NUL-terminated text
    Rep(const char* text, std::uint64_t n);   // copy of the first n characters
    ~Rep();                                   // frees the block
    Rep(const Rep&) = delete;
    Rep& operator=(const Rep&) = delete;

    // Sets size; reallocates only when the capacity (size rounded up as
    // above) changes. A new block receives at most newSize - 1
    // characters of the old text and a NUL at min(newSize - 1, old length).
    void resize(std::uint64_t newSize);
    void grow(std::uint64_t n) { resize(size_ + n); }
    void setLength(std::uint64_t n);  // resize(n + 1), NUL at n
    void extend(std::uint64_t n);     // grow(n), NUL at the new end
    void addRef() { ++refCount_; }
    void release() { --refCount_; }
    void clear();  // frees the block, size 0

    char* data() const { return data_; }
    std::uint64_t size() const { return size_; }
    std::uint32_t refCount() const { return refCount_; }

   private:
    char* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint32_t refCount_ = 0;
  };

  // A position in a string, passed by value.
  struct Iterator {
    BtStr* string;
    int index;
  };

  // The largest int: lastIndexOf's answer when the character is absent.
  static constexpr int kNotFound = 2147483647;

  // --- Construction, assignment, access ------------------------------------
  BtStr() = default;                 // the null string
  BtStr(const char* text);           // NOLINT: null pointer gives null string
  BtStr(const char* text, int n);    // first n characters; null pointer: null
  BtStr(const BtStr& other);         // shares the rep
  BtStr(BtStr&& other) noexcept;     // takes the rep; other becomes null
  ~BtStr();
  BtStr& operator=(const BtStr& other);
  BtStr& operator=(BtStr&& other) noexcept;
  BtStr& operator=(const char* text);  // copies; null pointer makes it null

  void setNull();
  bool isNull() const { return rep_ == nullptr; }
  const char* c_str() const { return rep_->data() + offset_; }
  int length() const { return static_cast<int>(rep_->size() - offset_ - 1); }
  int size() const { return length() + 1; }
  bool isValidIndex(int i) const { return i >= 0 && i < length(); }
  char operator[](int i) const { return c_str()[i]; }
  char* dup() const;  // malloc'd copy of the text; the caller frees it
  void checkTerminated() const;  // aborts on a NUL inside the text

  // The shared block and this handle's offset into it (for inspection).
  const Rep* rep() const { return rep_; }
  std::uint64_t offset() const { return offset_; }
  // Gives this handle a private rep when it is shared (copy on write).
  void detach();

  // --- Comparison -----------------------------------------------------------
  bool operator==(const BtStr& other) const;  // two null strings are equal
  bool operator==(const char* text) const;    // null equals only nullptr
  bool operator!=(const BtStr& other) const { return !(*this == other); }
  bool operator!=(const char* text) const { return !(*this == text); }
  // strcmp order; both operands non-null.
  bool operator<(const BtStr& other) const;
  bool operator<=(const BtStr& other) const;
  bool operator>(const BtStr& other) const;
  bool operator>=(const BtStr& other) const;
  bool operator<(const char* text) const;
  bool operator<=(const char* text) const;
  bool operator>(const char* text) const;
  bool operator>=(const char* text) const;

  int compare(const char* text) const;         // strcmp
  int compare(const char* text, int n) const;  // strncmp over n characters
  int comparePrefix(const char* prefix) const; // 0 when the text begins with it
  // Without case over the larger length: 0 only for texts equal without case.
  int compareNoCase(const char* text) const;
  // Without case over at most n characters; n < 1 gives 0.
  int compareNoCase(const char* text, int n) const;
  int comparePrefixNoCase(const char* prefix) const;
  int collate(const char* text) const;  // strcoll after BtNormalizeLang
  bool endsWith(const BtStr& suffix) const;

  // --- Search (0-based positions; pos may be null) ---------------------------
  bool find(const char* needle, unsigned* pos = nullptr) const;
  bool find(char c, unsigned* pos = nullptr) const;
  bool findLast(char c, unsigned* pos = nullptr) const;
  bool findNth(char c, int n, unsigned* pos = nullptr) const;  // n from 1
  int lastIndexOf(char c) const;  // kNotFound when absent
  int count(char c) const;
  bool firstDigit(unsigned* pos) const;
  int countTrailingSlashes() const;

  // --- New strings (this string is not changed) ------------------------------
  BtStr left(int n) const;          // cut to n, or blank-padded to n
  BtStr right(int n) const;         // last n characters, shares the rep
  BtStr withoutLeft(int n) const;   // right(length - n)
  BtStr withoutRight(int n) const;  // left(length - n)
  BtStr substr(int pos, int n) const;  // n < 1: a copy of the whole string
  BtStr mid(int pos, int n) const;
  BtStr removed(int pos, int n) const;
  BtStr firstToken(const char* delims) const;  // null when there is none

  // --- Changes in place (each detaches first when shared) --------------------
  BtStr& remove(int pos, int n);
  Iterator erase(Iterator it);
  Iterator erase(Iterator first, Iterator last);
  BtStr& remove(const char* text);  // the first occurrence, if any
  BtStr& insert(int pos, const char* text, int n);
  BtStr& insert(int pos, const char* text);
  Iterator insert(Iterator it, char c);
  BtStr& operator+=(const char* text);
  BtStr& operator+=(const BtStr& other);  // a null operand appends nothing
  BtStr& appendChars(int n, char c);
  BtStr& prependChars(int n, char c);
  BtStr& appendPadded(const char* text, int width);  // null text: nothing
  BtStr& appendFormat(const char* fmt, ...)
      __attribute__((format(printf, 2, 3)));
  BtStr& format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  BtStr& setLength(int n);  // blank-padded or cut to n
  BtStr& setChar(int i, char c);
  // Sets the length to n inside the current block without detaching; only
  // for a string whose rep is not shared.
  BtStr& resizeUnshared(int n);
  BtStr& replace(int pos, int n, const char* text);
  BtStr& replace(const char* from, const char* to);  // the first occurrence
  BtStr& replaceAll(const char* from, const char* to);  // empty from: nothing
  BtStr& trimLeft(bool stopAtNewline = false);
  BtStr& trimRight();
  BtStr& removeWhitespace();
  BtStr& toUpper();
  BtStr& toLower();
  BtStr& removeCommonIndent();
  // Removes the first line and returns it; without a '\n' the whole text is
  // returned and this string becomes null.
  BtStr takeLine();
  // Removes the first token (and the delimiter that ended it) and returns it;
  // this string becomes null when the token reached the end or there is none.
  BtStr nextToken(const char* delims);

  // --- Conversions (non-null text; the value is stored even on false) --------
  bool toDouble(double* value, bool allowInfNan = false) const;
  bool toFloat(float* value, bool allowInfNan = false) const;
  bool toLong(long* value) const;    // false also when out of range
  bool toInt(int* value) const;      // false also beyond 32 bits
  bool toHex(unsigned* value) const; // base 16, "0x" accepted
  bool toBool(bool* value) const;    // 1/0 exactly; TRUE ON YES / FALSE OFF NO

  // --- Streams ---------------------------------------------------------------
  // Writes the text; a null string writes nothing and sets badbit.
  void print(std::ostream& os) const;
  // Reads one line of any length; the line end ('\n' or "\r\n") is consumed,
  // and a '\r' just before the end of the input is dropped; any other '\r' is
  // text. At end of input with nothing read the string becomes null and the
  // stream's fail state stays set; a last line without line end is kept and
  // the stream state cleared.
  // endedWithLineEnd (optional) tells whether a line end was consumed; it is
  // false for a last line that ran to the end of the input.
  // The line is gathered in a buffer that grows geometrically.
  BtStr& readLine(std::istream& is, bool* endedWithLineEnd = nullptr);
  // readLine for a line of at most maxLength characters (line end excluded).
  // A longer line answers false: the string then holds its first maxLength
  // characters, and the stream stands one character further, its line end
  // not reached. True otherwise, the end of input included.
  bool readLineWithin(std::istream& is, int maxLength, bool* endedWithLineEnd = nullptr);
  // istream::get of at most maxLen - 1 characters up to delim (delim stays).
  BtStr& readUntil(std::istream& is, int maxLen, char delim);

  // --- Message layout (bodies in error_chain.cpp) ----------------------------
  // The text broken into lines of at most width columns (tabs to multiples of
  // tabWidth) at blanks, tabs and line ends; a longer word is never split.
  static BtStr wrap(const BtStr& text, int width, int tabWidth);

  // --- Environment references and numbers (bodies in bt_str_text.cpp) --------
  // Expands every "$NAME" reference in place; with stripTrailingSlashes the
  // '/' characters that end a value are removed first.
  BtStr& expandEnvVars(bool stripTrailingSlashes, BtAbstractEnv& env);
  BtStr& expandEnv(BtAbstractEnv& env);
  BtStr& expandEnv();  // the process environment
  BtStr& expandEnvPath(BtAbstractEnv& env);
  BtStr& expandEnvPath();
  BtStr withEnvExpanded(BtAbstractEnv& env) const;
  BtStr withEnvExpanded() const;
  BtStr withEnvPathExpanded(BtAbstractEnv& env) const;
  BtStr withEnvPathExpanded() const;
  // Replaces a leading value of the variable by "$" and its name.
  bool substituteEnv(const BtStr& var, BtAbstractEnv& env);
  bool substituteEnv(const BtStr& var);
  BtStr withEnvSubstituted(const BtStr& var, BtAbstractEnv& env,
                           bool* done) const;
  BtStr withEnvSubstituted(const BtStr& var, bool* done) const;
  // The text a writer stores for this path so that expandEnvPath through the
  // same env gives the path back: a leading value of var is contracted as
  // substituteEnv does (not when the value holds '$' or 0x7F, as "$var"
  // would then expand to something else), and every other '$' that
  // expansion would replace, because env knows its name, is stored as 0x7F,
  // which expansion turns back into '$'. A '$' whose name is unknown stays a
  // '$' (a reference kept for another environment). A 0x7F of the path
  // counts as '$'. Null stays null.
  BtStr pathToStore(const BtStr& var, BtAbstractEnv& env) const;
  BtStr pathToStore(const BtStr& var) const;  // the process environment
  // strtol base 10 at the start of the text; end = index after the number.
  bool parseLeadingInt(unsigned* value, unsigned* end) const;

 private:
  // Drops this handle's reference; frees the rep when it was the last one.
  void drop();
  // Takes a fresh rep (refCount 0) at offset 0, dropping the old one.
  void adopt(Rep* rep);
  // Assigns a text; when it is this string's own tail only the offset moves.
  void assignText(const char* text);
  char* mutableText() { return rep_->data() + offset_; }

  Rep* rep_ = nullptr;
  std::uint64_t offset_ = 0;
};

bool operator==(const char* text, const BtStr& s);
bool operator!=(const char* text, const BtStr& s);
bool operator<(const char* text, const BtStr& s);
bool operator<=(const char* text, const BtStr& s);
bool operator>(const char* text, const BtStr& s);
bool operator>=(const char* text, const BtStr& s);

// Concatenation into a new string. A null operand counts as empty, except
// that a null left operand with a char-array right operand gives the null
// string.
BtStr operator+(const BtStr& a, const char* b);
BtStr operator+(const BtStr& a, const BtStr& b);
BtStr operator+(const char* a, const BtStr& b);

std::ostream& operator<<(std::ostream& os, const BtStr& s);
// Reads one whitespace-delimited word.
std::istream& operator>>(std::istream& is, BtStr& s);

// out = the printf-formatted text (1024-byte buffer, cut at 1023 characters).
void BtStrVFormat(BtStr& out, const char* fmt, va_list args)
    __attribute__((format(printf, 2, 0)));

// Normalises the process locale once per process: LANG cut at its first '.';
// when something is left, setlocale(LC_ALL, "POSIX") and LANG set to its name.
void BtNormalizeLang();

// --- Helpers on NUL-terminated char arrays -----------------------------------
// Every size argument is the destination's size in bytes: output is cut to
// fit and always NUL-terminated (a size of 0 writes nothing).
char* BtStrCpy(char* dst, int size, const char* src);
char* BtStrNCpy(char* dst, std::size_t size, const char* src, std::size_t n);
char* BtStrCat(char* dst, int size, const char* src);
int BtVSNPrintf(char* buf, std::size_t size, const char* fmt, va_list args)
    __attribute__((format(printf, 3, 0)));
int BtSNPrintf(char* buf, std::size_t size, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Reallocates the malloc'd a to hold a and b, appends b; returns the block.
char* BtStrAppendRealloc(char* a, const char* b);
// Last occurrence of c; null when absent or s is empty.
char* BtStrRChr(char* s, char c);
char* BtStrDup(const char* s);  // malloc'd copy
char* BtStrTrimLeft(char* s);
char* BtStrTrimRight(char* s);
char* BtStrTrim(char* s);
// Comparison without case; note the sign: that of (b's byte - a's byte) at the
// first difference, the opposite of strcmp.
int BtStrCaseCmp(const char* a, const char* b);
int BtStrNCaseCmp(const char* a, const char* b, int n);

#endif  // NADLET_TOOLKIT_CORE_BT_STR_H
