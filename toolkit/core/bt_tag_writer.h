// Writing tag/value text, the tag tree, and a plain byte buffer.
//
// Tag/value text as written here (and read back by readTag):
//   single value   <indent>NAME: VALUE\n
//   block          <indent>NAME {\n  <body, two blanks deeper>  <indent>}\n
//   multi-line     the value's non-empty lines joined by '\' + '\n'; the
//                  continuation lines get no indent
//   quoted         "..." with every '\' doubled, then every '"' escaped as
//                  \" ; a line end inside the value is written as a '\'
//                  continuation, so that the reader gets it back
// A value whose last character is '\' gets a blank appended, so that it is
// not read as a continuation of the next line (the reader trims the blank).
// Inside a block (the writer's indent is not empty) a single-line value whose
// '{' is followed only by blanks and perhaps a '#' comment would read back as
// the opening of a nested block: writeTag starts such a value on a joined
// line ("NAME: \" and a line end, then the value), where braces open nothing,
// so that it reads back as it was. Inside a block a name beginning with '}'
// would read back as the block's closing line: the writer puts a form feed
// ('\f') before it, which the block reader keeps and the tag reader trims
// from the tag, so that the entry reads back under its name. The writer
// reports nothing: stream errors show in the stream's state, which the
// caller tests after flushing.
//
// BtTagTree is one node of an ordered tree of named values; the tree is the
// node and its descendants, held by value:
//   marker    64-bit word, 0x1122EEFF, set by every constructor
//   name      the node's name
//   value     null for a node that only groups children (written as a
//             block); non-null for a leaf
//   children  in insertion order; a node owns its children
// Dotted paths address nodes below a node: components separated by '.',
// empty components skipped; a path that is empty or ends in '.' addresses
// nothing. A component NAME followed by decimal digits n >= 1 selects the
// n-th child called NAME; a component without trailing digits, made only of
// digits, or ending in the number 0, is taken whole and selects the first
// child of that name. So a name that itself ends in digits cannot be
// addressed by path (add() still creates one). Node pointers handed out stay
// valid until the children of the node's parent change.
//
// BtByteBuffer is a growable byte block with whole-file read and write:
// begin, end (end of the block; the block holds exactly end - begin bytes).
// The buffer owns the block and frees it when destroyed.
#ifndef NADLET_TOOLKIT_CORE_BT_TAG_WRITER_H
#define NADLET_TOOLKIT_CORE_BT_TAG_WRITER_H

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "toolkit/core/bt_str.h"
#include "toolkit/core/bt_timecode.h"

class BtTagWriter {
 public:
  // Writes to out (not owned), every line it begins starting with indent.
  explicit BtTagWriter(std::ostream& out, const BtStr& indent = BtStr(""));

  std::ostream& stream() const { return *out_; }
  const BtStr& indent() const { return indent_; }

  // indent, name, ": ", the non-empty lines of the value (without the white
  // space at its ends, which the reader trims) joined by '\' + "\n", "\n".
  // An empty or null value, or one of white space only, writes just the
  // "NAME: " line. A value that would open a block starts on a joined line
  // (see above).
  void writeTag(const BtStr& name, const char* value);
  void writeTag(const BtStr& name, const BtStr& value);
  // indent, name, " {\n", the body's lines two blanks deeper, indent, "}\n".
  void writeBlock(const BtStr& name, const BtStr& body);
  // Every non-empty line of text as indent + line + "\n"; nothing for an
  // empty or null text; one indented empty line for a text of line ends only.
  void writeLines(const BtStr& text);
  // indent, name, ": ", x, " ", y, " ", z, "\n" in the stream's current
  // floating-point format and precision.
  void writeVec3(const BtStr& name, const float v[3]);
  // indent, name, ": ", "0x" when prefix is set, v in hexadecimal, "\n"; the
  // stream is left in decimal.
  void writeInt(const BtStr& name, unsigned long v, bool prefix);
  // indent, name, ": ", the quoted value (see above), "\n".
  void writeQuoted(const BtStr& name, const char* value);
  // writeTag of path with a leading data directory written as "$" and the
  // name of the data-directory variable (dataDirVariableName), so that files
  // stay portable, and every other '$' that would expand on reading written
  // as 0x7F (BtStr::pathToStore), so that the path reads back unchanged.
  void writePath(const BtStr& name, const BtStr& path);
  // writeTag of BtPackedTimecodeToString(timecode, withRate).
  void writeTimecode(const BtStr& name, const BtPackedTimecode& timecode,
                     bool withRate);

  // indent, name, " {\n"; later lines two blanks deeper until endBlock.
  void beginBlock(const BtStr& name);
  // Back to the outer indent, then indent, "}\n".
  void endBlock();

 private:
  // indent and name, with the form feed before a name beginning with '}'
  // inside a block (see above).
  void writeName(const BtStr& name);

  std::ostream* out_;
  BtStr indent_;
};

// The quoted and escaped value alone (see above), no line end.
void writeQuotedString(std::ostream& os, const char* value);

class BtTagTree {
 public:
  static constexpr std::uint64_t kMarker = 0x1122EEFF;
  // findOrCreate refuses a path that would append more nodes than this at
  // once (a name such as TAKE_20240115 reads as an index).
  static constexpr int kMaxCreatedNodes = 10000;

  BtTagTree();  // null name and value, no children
  BtTagTree(const BtStr& name, const BtStr& value);
  BtTagTree(const BtTagTree& other);  // deep copy of name, value, children
  BtTagTree(BtTagTree&& other) noexcept;
  BtTagTree& operator=(const BtTagTree& other);
  BtTagTree& operator=(BtTagTree&& other) noexcept;
  ~BtTagTree();

  std::uint64_t marker() const { return marker_; }
  const BtStr& name() const { return name_; }
  void setName(const BtStr& name) { name_ = name; }
  const BtStr& value() const { return value_; }
  void setValue(const BtStr& value) { value_ = value; }
  const std::vector<BtTagTree>& children() const { return children_; }
  std::vector<BtTagTree>& children() { return children_; }

  // Value made null and all children destroyed; the name is kept.
  void clear();

  // Same object; or equal names, equal values (null equals null), and equal
  // children pairwise in order.
  bool operator==(const BtTagTree& other) const;
  bool operator!=(const BtTagTree& other) const { return !(*this == other); }

  // The node at path, or null.
  BtTagTree* find(const BtStr& path);
  const BtTagTree* find(const BtStr& path) const;
  // The leading components select a node as find does (0 when one selects
  // nothing); the result is the number of its children named exactly like
  // the last component (taken whole, no index split).
  int count(const BtStr& path) const;
  // find; when that fails, walks the path appending children (null value)
  // until each component's index exists. A path that would append more than
  // kMaxCreatedNodes nodes creates nothing: the error "Tag path \"<path>\"
  // would create more than 10000 entries." goes on globalErrorChain and the
  // answer is null. Null also for a path that addresses nothing.
  BtTagTree* findOrCreate(const BtStr& path);
  // Appends a new child named like the last component (unchanged, digits
  // included) under the node at parentPath(path) (created when missing;
  // this node for an empty parent path) and returns it; null when there is
  // no last component or the parent cannot be created.
  BtTagTree* add(const BtStr& path);
  // Erases the node at path from its parent; a parent left without children
  // is removed in the same way, up the path. Nothing for a path that
  // addresses no node.
  void remove(const BtStr& path);
  // Erases child from this node's children and sets the pointer to null;
  // nothing when it is not one of them.
  void removeChild(BtTagTree*& child);
  // node = findOrCreate(path); when its value differs from value (null and
  // empty differ): a non-empty value replaces it and destroys the node's
  // children, an empty or null value removes the node (remove(path)).
  void set(const BtStr& path, const BtStr& value);
  // printf-style into a 1,024-byte buffer (cut at 1023 characters), then set.
  void setf(const BtStr& path, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  // Appends the entries of in as children, in order, read with readTag on
  // globalErrorChain: entries with an empty value are skipped; a single
  // value becomes a leaf; a block becomes a grouping node filled from its
  // body and kept only when it has children. Stops at the end of input or at
  // the first readTag failure, keeping what was read. Blocks nested deeper
  // than kMaxReadDepth push "Tag block \"%s\" is nested more than 64 levels
  // deep." and end the read, so hostile input cannot exhaust the stack.
  static constexpr int kMaxReadDepth = 64;
  void read(std::istream& in);

  // A node with a null value as a block of its children two blanks deeper;
  // any other with writer.writeTag.
  void writeNode(BtTagWriter& writer) const;
  void writeChildNodes(BtTagWriter& writer) const;
  // A writer on os whose indent is two blanks for every two characters of
  // *indent (none for a null pointer); writes the children, respectively
  // this node.
  void writeChildren(std::ostream& os, const BtStr* indent) const;
  void write(std::ostream& os, const BtStr* indent) const;

  // NAME and index n - 1 of a component NAME<n> (n >= 1); otherwise the
  // whole component and index 0. An index too large for an int saturates.
  static void splitIndex(const BtStr& component, BtStr& name, int& index);
  // The text before the last '.'; empty when there is none or it is the
  // first character.
  static BtStr parentPath(const BtStr& path);

 private:
  // read at nesting depth; false once the depth limit was hit.
  bool readNested(std::istream& in, int depth);

  std::uint64_t marker_;
  BtStr name_;
  BtStr value_;
  std::vector<BtTagTree> children_;
};

class BtByteBuffer {
 public:
  BtByteBuffer() = default;
  ~BtByteBuffer();
  BtByteBuffer(const BtByteBuffer&) = delete;
  BtByteBuffer& operator=(const BtByteBuffer&) = delete;

  // Reallocates to exactly (cursor - begin) + extra bytes, keeping the used
  // part (begin to cursor), and moves cursor to the same offset in the new
  // block. Grow before writing past end. Out of memory is fatal.
  void grow(std::uint8_t*& cursor, int extra);
  // Frees the block.
  void clear();
  std::size_t size() const { return static_cast<std::size_t>(end - begin); }

  // After BtCheckReadable(path) passes, replaces the block by the whole file.
  // Errors on globalErrorChain: "Unable to open file." (also for anything
  // but a regular file), "File \"<path>\" is too large." (2 GiB or more),
  // "Error reading from <path>.". False on any failure, the buffer then
  // empty.
  bool readFile(const char* path);
  // After BtCheckWritable(path) passes, saves begin to end as the whole
  // file (BtAtomicFile: a failure leaves a previous file as it was).
  // Errors: BtAtomicFile's reason, then "Unable to create file." (also for
  // anything but a regular file); "Error writing to <path>.". False on any
  // failure.
  bool writeFile(const char* path) const;

  std::uint8_t* begin = nullptr;
  std::uint8_t* end = nullptr;
};

#endif  // NADLET_TOOLKIT_CORE_BT_TAG_WRITER_H
