// Arbitrary bytes as tag/value text: readTag over the whole input with every
// value scanner applied to each value, findBlockEnd over the input, and a
// BhScanner that walks every entry it finds. Nothing may crash, hang or read
// out of bounds; a few invariants of the reader are checked on the way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit/core/bh_scanner.h"
#include "toolkit/core/bt_color.h"
#include "toolkit/core/bt_double_linked_list.h"
#include "toolkit/core/bt_tag_reader.h"
#include "toolkit/core/bt_timecode.h"
#include "toolkit/core/error_chain.h"

namespace {

constexpr int kMaxDepth = 32;
constexpr int kMaxVisits = 4000;
constexpr int kMaxTokens = 256;

void check(bool condition) {
  if (!condition) std::abort();
}

// A value never holds a NUL, and its length agrees with its text.
void checkText(const BtStr& text) {
  if (text.isNull()) return;
  check(std::strlen(text.c_str()) == static_cast<std::size_t>(text.length()));
}

// Every scanner on its own copy of the value, then a chain of scanners on
// one copy until they have consumed it.
void exerciseScanners(const BtStr& value, ErrorChain& chain) {
  {
    BtStr v(value);
    int i = 0;
    scanInt(v, &i, &chain);
    checkText(v);
  }
  {
    BtStr v(value);
    long l = 0;
    scanLong(v, &l, &chain);
  }
  {
    BtStr v(value);
    unsigned u = 0;
    scanUInt(v, &u, &chain);
  }
  {
    BtStr v(value);
    unsigned long ul = 0;
    scanULong(v, &ul, &chain);
  }
  {
    BtStr v(value);
    double d = 0;
    scanDouble(v, &d, true, &chain);
  }
  {
    BtStr v(value);
    float xyz[3];
    scanVec3(v, xyz, &chain);
  }
  {
    BtStr v(value);
    BtDoubleLinkedList list;
    scanVec3List(v, list);
    for (int i = 0; i < list.count(); ++i) std::free(list[i]);
  }
  {
    BtStr v(value);
    bool b = false;
    scanBool(v, &b, &chain);
  }
  {
    BtStr v(value);
    unsigned rgb = 0;
    scanColor(v, &rgb, &chain);
  }
  {
    BtStr v(value);
    int kind = 0;
    scanTimecodeRate(v, &kind, &chain);
    check(kind >= 0 && kind <= 11);
  }
  {
    BtStr v(value);
    BtStr out;
    scanDoubleQuoted(v, out, &chain);
    checkText(out);
    checkText(v);
  }
  {
    BtStr v(value);
    BtStr out;
    scanSingleQuoted(v, out);
    checkText(out);
  }
  {
    BtStr v(value);
    BtStr out;
    scanUpTo(v, '=', out);
    expectString(v, "=", &chain);
  }
  {
    // Tokens until the value is used up, then scanners on the null value.
    BtStr v(value);
    BtStr token;
    for (int i = 0; i < kMaxTokens && scanToken(v, " \t\n,", token, &chain); ++i) {
      checkText(token);
      check(token.length() > 0);
    }
    int i = 0;
    float f = 0;
    scanInt(v, &i, &chain);
    scanFloat(v, &f, &chain);
    scanIdentifier(v, &chain);
    skipBlanksAndComments(v, true);
  }
  {
    // A mixed chain, as readers apply them in turn.
    BtStr v(value);
    BtStr id = scanIdentifier(v, &chain);
    checkText(id);
    float f = 0;
    scanFloat(v, &f, &chain);
    skipBlanksAndComments(v, true);
    looksLikeOption(v);
    identifierLength(v);
    skipLine(v);
  }
  if (!value.isNull()) {
    BtPackedTimecode packed = 0;
    float fraction = 0;
    bool dropFrame = false;
    if (BtParsePackedTimecode(value.c_str(), packed, fraction, dropFrame, true)) {
      BtTimecode tc;
      BtUnpackTimecode(packed, tc);
      check(tc.isValid());
      checkText(BtFormatPackedTimecode(packed, dropFrame, true, fraction));
    }
    unsigned rgb = 0;
    BtParseRgbHexString(rgb, value.c_str());
  }
}

void readAllTags(const std::string& text) {
  std::istringstream in(text);
  ErrorChain chain;
  for (;;) {
    BtStr tag;
    BtStr value;
    bool single = false;
    if (!readTag(in, tag, value, &single, &chain)) break;
    if (tag.isNull()) break;
    check(!value.isNull());
    checkText(tag);
    checkText(value);
    // A non-empty block body ends with a line feed.
    if (!single && value.length() > 0) check(value[value.length() - 1] == '\n');
    exerciseScanners(value, chain);
    if (!single) {
      const BtBlockEnd end = findBlockEnd(value.c_str(), tag, &chain);
      check(end.bodyEnd <= end.next);
    }
  }
}

void walk(BhScanner& scanner, ErrorChain& chain, int depth, int& visits) {
  BhScanner::Value* section = scanner.currentSection();
  if (section == nullptr) return;
  std::vector<BtStr> tags;
  for (const auto& entry : section->children) tags.push_back(entry.first);
  for (const BtStr& tag : tags) {
    if (scanner.enter(tag, &chain)) scanner.leave();  // fails when repeated
    const int n = scanner.count(tag);
    for (int i = 0; i < n; ++i) {
      if (++visits > kMaxVisits) return;
      if (!scanner.enterAt(tag, i)) return;
      checkText(scanner.path());
      if (scanner.fetchValue(&chain)) {
        exerciseScanners(scanner.value(), chain);
        int number = 0;
        scanInt(scanner.value(), &number, &chain);
        scanner.checkValueEnd(&chain);
      } else if (depth < kMaxDepth && scanner.requireSection(&chain)) {
        walk(scanner, chain, depth + 1, visits);
        scanner.reportUnknownValues(&chain);
      }
      scanner.leave();
    }
  }
}

void scanSections(const std::string& text) {
  std::istringstream in(text);
  BhScanner scanner(in);
  ErrorChain chain;
  int visits = 0;
  scanner.requireSection(&chain);
  walk(scanner, chain, 0, visits);
  scanner.reportUnknownValues(&chain);
  scanner.leave();
  scanner.has(BtStr("A"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  readAllTags(text);
  ErrorChain chain;
  const std::string terminated(text.c_str());  // findBlockEnd reads to a NUL
  const BtBlockEnd end = findBlockEnd(terminated.c_str(), BtStr("T"), &chain);
  check(end.bodyEnd <= end.next);
  check(end.next <= terminated.c_str() + terminated.size());
  scanSections(text);
  globalErrorChain.clear();
  return 0;
}
