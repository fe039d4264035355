/*
 * Turns named values into tag/value text, keeps them in a tree addressed by dotted paths, and
 * loads or saves raw bytes as whole files. BtTagTree::read takes entries from a stream with
 * readTag and recurses into block bodies; write and writeChildren walk the tree in stored order
 * and hand its nodes to a BtTagWriter. The writer's indent is the state its calls share:
 * beginBlock deepens it and endBlock takes it back, so the two belong in pairs, and a non-empty
 * indent also means the text stands inside a block. Errors of the tree and the byte buffer go on
 * globalErrorChain.
 */
#include "toolkit/core/bt_tag_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include "toolkit/core/bt_atomic_file.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_env.h"
#include "toolkit/core/bt_file.h"
#include "toolkit/core/bt_sstream.h"
#include "toolkit/core/bt_tag_reader.h"
#include "toolkit/core/error_chain.h"

namespace {

// A null string becomes "", so the result can be streamed and its first character tested without a
// null check.
const char* textOf(const BtStr& s) { return s.isNull() ? "" : s.c_str(); }

// The non-empty lines of text ('\n'-separated).
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
  // The views point into the caller's text, which must outlive them unchanged. "a\n\nb" gives "a"
  // and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::string_view::size_type end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// --- Dotted paths ------------------------------------------------------------------

// The components of a path with empty ones skipped; false when the path
// addresses nothing (null, no component, or ending in '.').
bool splitPath(const BtStr& path, std::vector<BtStr>* components) {
  components->clear();
  // Only a dot at the end makes a path invalid; elsewhere empty components are dropped, so ".A..B"
  // gives A and B while "A." is refused.
  if (path.isNull() || path.length() == 0 || path[path.length() - 1] == '.') {
    return false;
  }
  std::string_view rest(path.c_str());
  while (!rest.empty()) {
    const std::string_view::size_type dot = rest.find('.');
    const std::string_view component = rest.substr(0, dot);
    if (!component.empty()) {
      components->push_back(
          BtStr(component.data(), static_cast<int>(component.size())));
    }
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return !components->empty();
}

// Compares whole names, so a child really called "A2" does not count as an "A".
int countNamed(const std::vector<BtTagTree>& children, const BtStr& name) {
  return static_cast<int>(std::count_if(
      children.begin(), children.end(),
      [&name](const BtTagTree& child) { return child.name() == name; }));
}

// The index-th child called name, or null.
template <class Tree>
Tree* selectChild(Tree& node, const BtStr& name, int index) {
  for (auto& child : node.children()) {
    // The index drops only on a name match, because && skips the decrement otherwise. For children
    // A, B, A and index 1, the first A lowers it to 0, B is passed over and the second A is
    // returned.
    if (child.name() == name && index-- == 0) return &child;
  }
  return nullptr;
}

// Follows the first count components down from node and gives null as soon as one selects nothing.
// A count of 0 returns node itself, which lets count() stop at the parent of the last component.
// The template serves const and non-const trees alike.
template <class Tree>
Tree* walk(Tree* node, const std::vector<BtStr>& components, std::size_t count) {
  for (std::size_t i = 0; i < count && node != nullptr; ++i) {
    BtStr name;
    int index = 0;
    BtTagTree::splitIndex(components[i], name, index);
    node = selectChild(*node, name, index);
  }
  return node;
}

// --- Files ---------------------------------------------------------------------------

// open() that fails at once instead of waiting for the other end of a FIFO;
// the descriptor then blocks as usual.
int openWithoutWaiting(const char* path, int flags, mode_t mode = 0) {
  const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, mode);
  // O_NONBLOCK was needed for the open alone; left set, it could make later reads on the
  // descriptor return early instead of waiting.
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Inside a block the reader takes a '{' followed only by blanks, tabs and a
// '#' comment as the opening of a nested block. Braces on joined lines never
// count, so of a value of several lines only the first line matters, and
// there only a '{' before a '#': the comment takes in the continuation '\'
// at the line's end, which then joins nothing.
bool readsAsBlockOpening(const std::vector<std::string_view>& lines) {
  if (lines.empty()) return false;
  const std::string_view line = lines.front();
  const bool continued = lines.size() > 1;
  for (std::string_view::size_type brace = line.find('{'); brace != std::string_view::npos;
       brace = line.find('{', brace + 1)) {
    const std::string_view::size_type next = line.find_first_not_of(" \t", brace + 1);
    // With nothing but blanks after the brace, the line opens a block only if no '\' will follow
    // it. So "a {" alone gives true, "a {" with a second line gives false, "a { # x" gives true
    // either way, and "a { b" gives false.
    if (next == std::string_view::npos ? !continued : line[next] == '#') return true;
  }
  return false;
}

// Inside a block the reader takes a line whose first character after blanks
// and tabs is '}' as the block's end, while the tag it reads from any other
// line is trimmed of all white space. A name beginning with '}' therefore
// goes after a form feed, which the block keeps and the tag reader trims.
constexpr char kNameShield = '\f';

}  // namespace

// --- BtTagWriter -------------------------------------------------------------------------

BtTagWriter::BtTagWriter(std::ostream& out, const BtStr& indent)
    : out_(&out), indent_(indent.isNull() ? BtStr("") : indent) {}

void BtTagWriter::writeTag(const BtStr& name, const char* value) {
  // The reader trims the value it gathers; trimmed here, the written text is
  // the one that reads back, and a second write gives the same bytes.
  BtStr text(value ? value : "");
  text.trimLeft(false);
  text.trimRight();
  // The lines are views into text, so text must not change from here to the end of the method.
  const std::vector<std::string_view> lines = nonEmptyLines(text.c_str());
  writeName(name);
  *out_ << ": ";
  // Inside a block, a value whose brace would open a nested block starts on
  // a joined line, where braces open nothing; the reader trims the line end
  // in front of it.
  if (indent_.length() > 0 && readsAsBlockOpening(lines)) *out_ << "\\\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The joiner goes in front of every line but the first, so the last one ends without it. The
    // value "a\n\nb" comes out as "a\" on the tag's line and "b" on the next, without indent.
    if (i > 0) *out_ << "\\\n";
    out_->write(lines[i].data(), static_cast<std::streamsize>(lines[i].size()));
  }
  // A final '\' would join the next line of the file to this value.
  if (!lines.empty() && lines.back().back() == '\\') *out_ << ' ';
  *out_ << '\n';
}

// Null is turned into "" here, so both overloads share one path and write the bare "NAME: " line.
void BtTagWriter::writeTag(const BtStr& name, const BtStr& value) {
  writeTag(name, value.isNull() ? "" : value.c_str());
}

// The body goes out line by line as it stands, without the trimming, joining or form feed of
// writeTag and writeName, so it must already be valid tag text.
void BtTagWriter::writeBlock(const BtStr& name, const BtStr& body) {
  beginBlock(name);
  writeLines(body);
  endBlock();
}

void BtTagWriter::writeLines(const BtStr& text) {
  if (text.isNull() || text.length() == 0) return;
  const std::vector<std::string_view> lines = nonEmptyLines(text.c_str());
  // Reached when the text holds nothing but line ends, such as "\n\n"; they shrink to one line
  // that has only the indent.
  if (lines.empty()) {
    *out_ << indent_.c_str() << '\n';
    return;
  }
  for (const std::string_view line : lines) {
    *out_ << indent_.c_str();
    out_->write(line.data(), static_cast<std::streamsize>(line.size()));
    *out_ << '\n';
  }
}

void BtTagWriter::writeVec3(const BtStr& name, const float v[3]) {
  writeName(name);
  *out_ << ": " << v[0] << " " << v[1] << " "
        << v[2] << "\n";
}

void BtTagWriter::writeInt(const BtStr& name, unsigned long v, bool prefix) {
  writeName(name);
  *out_ << ": " << (prefix ? "0x" : "")
        << std::hex << v << std::dec << "\n";
}

// The value bypasses writeTag and so is not trimmed: white space at its ends stays, inside the
// quotes.
void BtTagWriter::writeQuoted(const BtStr& name, const char* value) {
  writeName(name);
  *out_ << ": ";
  writeQuotedString(*out_, value);
  *out_ << "\n";
}

void BtTagWriter::writePath(const BtStr& name, const BtStr& path) {
  writeTag(name, path.pathToStore(dataDirVariableName()));
}

void BtTagWriter::writeTimecode(const BtStr& name, const BtPackedTimecode& timecode,
                                bool withRate) {
  writeTag(name, BtPackedTimecodeToString(timecode, withRate));
}

void BtTagWriter::writeName(const BtStr& name) {
  *out_ << indent_.c_str();
  const char* text = textOf(name);
  // An empty indent means top level, where no block can be closed by mistake, so the name is
  // written unchanged there.
  if (indent_.length() > 0 && text[0] == '}') *out_ << kNameShield;
  *out_ << text;
}

void BtTagWriter::beginBlock(const BtStr& name) {
  writeName(name);
  *out_ << " {\n";
  // Deepened after the opening line is written, so that line keeps the outer indent and only what
  // follows moves in.
  indent_ += "  ";
}

void BtTagWriter::endBlock() {
  // Shortened before the brace is written, so it lines up with the block's name. With fewer than
  // two characters of indent there is nothing to take off, and the brace is still written.
  if (indent_.length() >= 2) indent_ = indent_.withoutRight(2);
  *out_ << indent_.c_str() << "}\n";
}

void writeQuotedString(std::ostream& os, const char* value) {
  std::string quoted = "\"";
  // Null is written like an empty value, as a pair of quotes. The text a"b\c becomes "a\"b\\c".
  for (const char* p = value ? value : ""; *p != '\0'; ++p) {
    switch (*p) {
      case '\\': quoted += "\\\\"; break;
      case '"': quoted += "\\\""; break;
      // A continuation: the reader turns '\' + line end back into the line end.
      case '\n': quoted += "\\\n"; break;
      default: quoted += *p; break;
    }
  }
  quoted += '"';
  os << quoted;
}

// --- BtTagTree -----------------------------------------------------------------------------

BtTagTree::BtTagTree() : marker_(kMarker) {}

// The value decides the kind of node: null makes one that groups children, while anything else,
// even an empty string, makes a leaf.
BtTagTree::BtTagTree(const BtStr& name, const BtStr& value)
    : marker_(kMarker), name_(name), value_(value) {}

BtTagTree::BtTagTree(const BtTagTree& other)
    : marker_(kMarker),
      name_(other.name_),
      value_(other.value_),
      children_(other.children_) {}

// The source keeps its marker. Being noexcept matters: a growing std::vector then moves its nodes
// instead of deep-copying whole subtrees.
BtTagTree::BtTagTree(BtTagTree&& other) noexcept
    : marker_(kMarker),
      name_(std::move(other.name_)),
      value_(std::move(other.value_)),
      children_(std::move(other.children_)) {}

BtTagTree& BtTagTree::operator=(const BtTagTree& other) {
  if (this != &other) {
    // Copy first: other may be a descendant of this node.
    BtTagTree copy(other);
    *this = std::move(copy);
  }
  return *this;
}

BtTagTree& BtTagTree::operator=(BtTagTree&& other) noexcept {
  if (this != &other) {
    name_ = std::move(other.name_);
    value_ = std::move(other.value_);
    // other may sit among this node's own descendants, and replacing children_ destroys those. Its
    // children are therefore moved to a local first, and its name and value have been taken by
    // then.
    std::vector<BtTagTree> children = std::move(other.children_);
    children_ = std::move(children);
  }
  return *this;
}

BtTagTree::~BtTagTree() {
  children_.clear();
  value_.setNull();
  name_.setNull();
}

void BtTagTree::clear() {
  value_.setNull();
  children_.clear();
}

// The marker takes no part in the comparison; the same children in another order make the trees
// unequal.
bool BtTagTree::operator==(const BtTagTree& other) const {
  if (this == &other) return true;
  return name_ == other.name_ && value_ == other.value_ &&
         children_ == other.children_;
}

// "TAKE2.NAME" goes to the second child called TAKE, then to that node's first child called NAME.
BtTagTree* BtTagTree::find(const BtStr& path) {
  std::vector<BtStr> components;
  if (!splitPath(path, &components)) return nullptr;
  return walk(this, components, components.size());
}

const BtTagTree* BtTagTree::find(const BtStr& path) const {
  std::vector<BtStr> components;
  if (!splitPath(path, &components)) return nullptr;
  return walk(this, components, components.size());
}

int BtTagTree::count(const BtStr& path) const {
  std::vector<BtStr> components;
  if (!splitPath(path, &components)) return 0;
  // A successful splitPath guarantees at least one component, so the subtraction cannot wrap. For
  // "A2.B3" the walk ends at the second A, and its children literally called "B3" are counted.
  const BtTagTree* node = walk(this, components, components.size() - 1);
  return node ? countNamed(node->children_, components.back()) : 0;
}

BtTagTree* BtTagTree::findOrCreate(const BtStr& path) {
  std::vector<BtStr> components;
  if (!splitPath(path, &components)) return nullptr;
  if (BtTagTree* found = walk(this, components, components.size())) return found;

  // Count what the walk would append before appending anything.
  std::int64_t created = 0;
  // A dry run: probe follows the nodes that exist and turns null at the first one that would have
  // to be created, below which every count starts from zero.
  const BtTagTree* probe = this;
  for (const BtStr& component : components) {
    BtStr name;
    int index = 0;
    splitIndex(component, name, index);
    const int existing = probe ? countNamed(probe->children_, name) : 0;
    if (probe && index < existing) {
      probe = selectChild(*probe, name, index);
    } else {
      // With one A present, "A3.B" needs two more A (index 2 + 1 - 1) and then one B, three in
      // all. The sum is 64-bit because an index near INT_MAX in several components would overflow
      // an int.
      created += static_cast<std::int64_t>(index) + 1 - existing;
      probe = nullptr;
    }
  }
  // Tested before the first append, so a refused path leaves the tree untouched. Exactly
  // kMaxCreatedNodes is still accepted.
  if (created > kMaxCreatedNodes) {
    pushGlobalErrorf("Tag path \"%s\" would create more than %d entries.",
                     path.c_str(), kMaxCreatedNodes);
    return nullptr;
  }

  BtTagTree* node = this;
  for (const BtStr& component : components) {
    BtStr name;
    int index = 0;
    splitIndex(component, name, index);
    for (int existing = countNamed(node->children_, name); existing <= index;
         ++existing) {
      // New siblings get the name without its digits: "A3" adds nodes called A until three exist.
      // The append may move the siblings in memory, so the pointer to the wanted one is fetched
      // only after the loop.
      node->children_.emplace_back(name, BtStr());
    }
    node = selectChild(*node, name, index);
  }
  return node;
}

BtTagTree* BtTagTree::add(const BtStr& path) {
  if (path.isNull() || path.length() == 0) return nullptr;
  const int dot = path.lastIndexOf('.');
  const BtStr last = dot == BtStr::kNotFound ? path : path.withoutLeft(dot + 1);
  // A path ending in '.' leaves no name for the new child.
  if (last.length() == 0) return nullptr;

  const BtStr parentText = parentPath(path);
  BtTagTree* parent = this;
  if (parentText.length() > 0) {
    parent = find(parentText);
    if (parent == nullptr) parent = findOrCreate(parentText);
    if (parent == nullptr) return nullptr;
  }
  // Appends even when the name is already there: add("A.T") twice gives two children called T, and
  // find reaches the second as "A.T2".
  parent->children_.emplace_back(last, BtStr());
  return &parent->children_.back();
}

void BtTagTree::remove(const BtStr& path) {
  BtTagTree* node = find(path);
  if (node == nullptr) return;
  const BtStr parentText = parentPath(path);
  BtTagTree* parent = parentText.length() == 0 ? this : find(parentText);
  if (parent == nullptr) parent = this;

  std::vector<BtTagTree>& siblings = parent->children_;
  for (auto it = siblings.begin(); it != siblings.end(); ++it) {
    // Compared by address, since siblings may share a name. After the erase node no longer points
    // at the removed entry and must not be used.
    if (&*it == node) {
      siblings.erase(it);
      break;
    }
  }
  // Removing "A.B.C" when C was the only child also removes B, and then A if B was its only child.
  // The climb stops at the node remove was called on, which is never erased itself.
  if (parent != this && siblings.empty()) remove(parentText);
}

void BtTagTree::removeChild(BtTagTree*& child) {
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    // Only direct children are compared, by address; a null pointer or a deeper descendant matches
    // none and is left as it is.
    if (&*it == child) {
      children_.erase(it);
      child = nullptr;
      return;
    }
  }
}

void BtTagTree::set(const BtStr& path, const BtStr& value) {
  BtTagTree* node = findOrCreate(path);
  if (node == nullptr || node->value_ == value) return;
  if (!value.isNull() && value.length() > 0) {
    // Assigned before the children are cleared, because value may be a reference to the value of
    // one of them. Clearing them keeps a node with a value a leaf.
    node->value_ = value;
    node->children_.clear();
  } else {
    remove(path);
  }
}

void BtTagTree::setf(const BtStr& path, const char* format, ...) {
  va_list args;
  va_start(args, format);
  BtStr value;
  // Formatting is finished before set touches the tree, so the arguments may point to text the
  // tree holds.
  BtStrVFormat(value, format, args);
  va_end(args);
  set(path, value);
}

void BtTagTree::read(std::istream& in) { readNested(in, 1); }

// Adds to children_ and never to this node's own value. The end of input and a failed readTag both
// count as a normal finish (true); only the depth limit gives false, which stops the outer levels
// too.
bool BtTagTree::readNested(std::istream& in, int depth) {
  for (;;) {
    BtStr tag;
    BtStr value;
    bool isSingleValue = false;
    const bool ok = readTag(in, tag, value, &isSingleValue, &globalErrorChain);
    if (!ok || tag.isNull()) return true;
    if (!value.isNull() && value.length() > 0) {
      if (isSingleValue) {
        children_.emplace_back(tag, value);
      } else if (depth > kMaxReadDepth) {
        // read starts at depth 1 and a block's body is read one deeper, so a block on the 64th
        // level is still taken in and one on the 65th ends up here. Single values at that depth
        // are accepted, as they need no recursion.
        pushGlobalErrorf("Tag block \"%s\" is nested more than %d levels deep.", tag.c_str(),
                         kMaxReadDepth);
        return false;
      } else {
        BtTagTree block(tag, BtStr());
        BtISStream body(value.c_str());
        // The result is acted on only after the block has been stored, so when the limit is hit,
        // what was read before it is kept on every level.
        const bool complete = block.readNested(body, depth + 1);
        if (!block.value_.isNull() || !block.children_.empty()) {
          children_.push_back(std::move(block));
        }
        if (!complete) return false;
      }
    }
    // Checked after the entry is stored, so a last entry that uses up the stream is not lost.
    if (in.fail() || in.bad()) return true;
  }
}

void BtTagTree::writeNode(BtTagWriter& writer) const {
  // A non-null value wins: such a node is written as a single tag, and children it may have are
  // not written.
  if (value_.isNull()) {
    writer.beginBlock(name_);
    writeChildNodes(writer);
    writer.endBlock();
  } else {
    writer.writeTag(name_, value_);
  }
}

void BtTagTree::writeChildNodes(BtTagWriter& writer) const {
  for (const BtTagTree& child : children_) child.writeNode(writer);
}

namespace {

BtStr writerIndent(const BtStr* indent) {
  BtStr blanks("");
  if (indent != nullptr && !indent->isNull()) {
    // Only the length of the given indent counts, not its characters, and an odd length is rounded
    // down: 5 gives four blanks. This keeps the indent in the steps of two that beginBlock and
    // endBlock use.
    blanks.appendChars(indent->length() / 2 * 2, ' ');
  }
  return blanks;
}

}  // namespace

void BtTagTree::writeChildren(std::ostream& os, const BtStr* indent) const {
  BtTagWriter writer(os, writerIndent(indent));
  writeChildNodes(writer);
}

void BtTagTree::write(std::ostream& os, const BtStr* indent) const {
  BtTagWriter writer(os, writerIndent(indent));
  writeNode(writer);
}

void BtTagTree::splitIndex(const BtStr& component, BtStr& name, int& index) {
  // The whole component with index 0 is the default answer, so each early return below leaves a
  // valid result.
  name = component;
  index = 0;
  if (component.isNull()) return;
  int digits = 0;
  const int length = component.length();
  while (digits < length && component[length - 1 - digits] >= '0' &&
         component[length - 1 - digits] <= '9') {
    ++digits;
  }
  // Without digits there is no index, and with digits alone there would be no name left, so "12"
  // stays a name.
  if (digits == 0 || digits == length) return;

  long long number = 0;
  for (int i = length - digits; i < length; ++i) {
    // Capped at each step, so number * 10 + 9 stays within long long however many digits follow.
    number = std::min<long long>(number * 10 + (component[i] - '0'), INT_MAX);
  }
  // Numbers in paths count from 1, so "TAKE0" is a plain name, while "TAKE12" becomes TAKE with
  // index 11.
  if (number == 0) return;
  name = component.left(length - digits);
  index = static_cast<int>(number - 1);
}

// "A.B.C" gives "A.B"; "A" and ".A" give the empty string, which add and remove take to mean this
// node.
BtStr BtTagTree::parentPath(const BtStr& path) {
  if (path.isNull()) return BtStr("");
  const int dot = path.lastIndexOf('.');
  if (dot == BtStr::kNotFound || dot == 0) return BtStr("");
  return path.left(dot);
}

// --- BtByteBuffer ------------------------------------------------------------------------------

BtByteBuffer::~BtByteBuffer() { clear(); }

void BtByteBuffer::clear() {
  std::free(begin);
  // Both pointers are reset so that size() is 0 and a second clear, such as the destructor's,
  // frees nothing.
  begin = nullptr;
  end = nullptr;
}

void BtByteBuffer::grow(std::uint8_t*& cursor, int extra) {
  const std::size_t used = begin ? static_cast<std::size_t>(cursor - begin) : 0;
  // Worked out in 64 bits so that a large buffer plus extra cannot overflow. extra may be
  // negative: 10 used bytes and -4 leave a block of 6, with cursor at its end.
  const long long wanted = static_cast<long long>(used) + extra;
  const std::size_t total = wanted > 0 ? static_cast<std::size_t>(wanted) : 0;
  // No block is kept for zero bytes; begin, end and cursor all become null.
  if (total == 0) {
    clear();
    cursor = nullptr;
    return;
  }
  auto* block = static_cast<std::uint8_t*>(std::malloc(total));
  // The report must not return, since the code below writes to block.
  if (block == nullptr) {
    bt_array_detail::reportAllocationFailure(
        static_cast<int>(std::min<std::size_t>(total, INT_MAX)), total);
  }
  // Only bytes before cursor are carried over, and the added ones are uninitialised. The test
  // avoids calling memcpy with a null begin when the buffer was empty.
  if (used > 0) std::memcpy(block, begin, std::min(used, total));
  std::free(begin);
  begin = block;
  end = block + total;
  cursor = block + std::min(used, total);
}

bool BtByteBuffer::readFile(const char* path) {
  // Emptied first, so the failures below leave no old content behind.
  clear();
  if (!BtCheckReadable(path, &globalErrorChain)) return false;
  // Only a regular file has a size to read whole.
  const int fd = openWithoutWaiting(path, O_RDONLY);
  struct stat st;
  // The type and size come from the open descriptor, not the path, so they describe the very file
  // that is read even if the path is replaced meanwhile.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    pushGlobalErrorf("Unable to open file.");
    return false;
  }
  // grow takes its size as an int, so a larger file could not be passed on.
  if (st.st_size > INT_MAX) {
    ::close(fd);
    pushGlobalErrorf("File \"%s\" is too large.", path);
    return false;
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  std::uint8_t* cursor = nullptr;
  grow(cursor, static_cast<int>(size));
  const bool ok = BtReadAll(fd, begin, size);
  ::close(fd);
  if (!ok) {
    // Drops a partly filled block, so callers never see half a file.
    clear();
    pushGlobalError(BtStr("Error reading from ") + path + ".");
    return false;
  }
  return true;
}

bool BtByteBuffer::writeFile(const char* path) const {
  if (!BtCheckWritable(path, &globalErrorChain)) return false;
  BtAtomicFile file;
  if (!file.open(path, &globalErrorChain)) {
    pushGlobalErrorf("Unable to create file.");
    return false;
  }
  // The previous file is replaced only by a complete one.
  const bool ok = BtWriteAll(file.fd(), begin, size()) && file.commit(&globalErrorChain);
  // Covers both a failed write and a failed commit; commit is not tried unless all the bytes were
  // written.
  if (!ok) pushGlobalError(BtStr("Error writing to ") + path + ".");
  return ok;
}
