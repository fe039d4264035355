/*
 * Implements an ordered list of key/value text tags and a frame of numeric values that can carry
 * such a list together with its timecodes. The master stream's timecode lives in the frame's own
 * fields; that of another stream is text in a tag whose key is a prefix plus the stream name, so
 * it is copied and compared along with the tags. A null list pointer stands for "no tags": the
 * static BaTagList functions create the list on the first set and reset it once it is empty. A
 * null string does the same for one value: lookup returns it for a missing key, and setting it
 * removes the tag.
 */
#include "formats/model/ba_frame.h"

#include <cstring>

#include "toolkit/core/bt_tag_reader.h"

const char* const kBaMasterStream = "master";
const char* const kBaHiddenKeyPrefix = "$$";
// Must keep starting with kBaHiddenKeyPrefix: that is what makes isHiddenKey true, and
// isValidUserKey false, for the stream timecode tags.
const char* const kBaStreamTimecodePrefix = "$$tc_";
const char* const kBaNoTagsLine = "    Value      #   Description";

namespace {

// Shared by fromString and isValidUserKey, so that a key accepted as valid does not contain a
// character at which the parser splits tokens.
constexpr const char* kTokenDelimiters = " \t\n\r";

bool isMaster(const BtStr& stream) { return stream == kBaMasterStream; }

BtStr streamKey(const BtStr& stream) { return kBaStreamTimecodePrefix + stream; }

// The list stores untyped pointers and owns the entries behind them. Wrapping a removed pointer
// restores its type; a caller that ignores the result deletes the entry at once.
std::unique_ptr<BaTagEntry> takeEntry(void* data) {
  return std::unique_ptr<BaTagEntry>(static_cast<BaTagEntry*>(data));
}

// Parses a stream-timecode tag value; a value without fraction gives 0.0.
bool parseStreamTimecode(const BtStr& text, BtPackedTimecode& tc, float& fraction) {
  if (text.isNull()) return false;
  BtPackedTimecode parsed = 0;
  float parsedFraction = 0.0f;
  bool dropFrame = false;
  if (!BtParsePackedTimecode(text.c_str(), parsed, parsedFraction, dropFrame, false)) {
    return false;
  }
  // The outputs are written only after a successful parse, so on failure callers keep the values
  // they initialised.
  tc = parsed;
  fraction = parsedFraction < 0.0f ? 0.0f : parsedFraction;
  return true;
}

BtStr escapedValue(const BtStr& value) {
  if (value.isNull()) return BtStr("");
  BtStr escaped(value);
  // Backslashes go first; the other order would double the ones added for the quotes. The value
  // a"b becomes a\"b, and a\b becomes a\\b.
  escaped.replaceAll("\\", "\\\\");
  escaped.replaceAll("\"", "\\\"");
  return escaped;
}

void dropIfEmpty(std::unique_ptr<BaTagList>& list) {
  if (list && list->isEmpty()) list.reset();
}

}  // namespace

// --- BaTagList ------------------------------------------------------------------

BaTagList::BaTagList(const BaTagList& src, bool copyAll) { assign(src, copyAll); }

BaTagList& BaTagList::operator=(const BaTagList& src) {
  assign(src, true);
  return *this;
}

BaTagList::~BaTagList() { clear(); }

// The first match wins, since append allows duplicate keys. A null result means the key is
// missing, while an empty text is a value like any other.
BtStr BaTagList::find(const BtStr& key) const {
  for (BtDLListReadCursor c(list_); !c.atEnd(); c.next()) {
    const BaTagEntry* entry = entryAt(c);
    if (entry->key == key) return entry->value;
  }
  return BtStr();
}

// A null value removes the tag. An existing key keeps its position, a new one goes to the end, and
// only the first of several equal keys is touched.
void BaTagList::set(const BtStr& key, const BtStr& value) {
  for (BtDLListCursor c(list_); !c.atEnd(); c.next()) {
    BaTagEntry* entry = entryAt(c);
    if (entry->key != key) continue;
    if (value.isNull()) {
      takeEntry(c.remove());
    } else {
      entry->value = value;
    }
    // Returning here also means the cursor is not advanced after its node was removed.
    return;
  }
  if (!value.isNull()) append(BaTagEntry{key, value});
}

// Adds a copy without looking for the key, so duplicates are possible; set is the call that keeps
// keys unique.
void BaTagList::append(const BaTagEntry& entry) {
  list_.append(std::make_unique<BaTagEntry>(entry).release());
}

void BaTagList::removeLast() {
  BtDLListNode* last = list_.lastNode();
  if (last != nullptr) takeEntry(list_.removeNode(last));
}

void BaTagList::clear() {
  while (!list_.isEmpty()) removeLast();
}

void BaTagList::assign(const BaTagList& src, bool copyAll) {
  // Must precede clear, which would otherwise empty the source before it is copied.
  if (&src == this) return;
  clear();
  src.forEach([&](const BaTagEntry& entry) {
    if (copyAll || !isStreamTimecodeKey(entry.key)) append(entry);
  });
}

// Order matters: the same tags in a different sequence compare unequal.
bool BaTagList::operator==(const BaTagList& other) const {
  if (count() != other.count()) return false;
  BtDLListReadCursor a(list_);
  BtDLListReadCursor b(other.list_);
  for (; !a.atEnd() && !b.atEnd(); a.next(), b.next()) {
    const BaTagEntry* x = entryAt(a);
    const BaTagEntry* y = other.entryAt(b);
    if (x->key != y->key || x->value != y->value) return false;
  }
  return true;
}

// Entries are joined by two blanks and each value is quoted: a=1 and b=2 give a "1"  b "2", or :a
// "1"  :b "2" in colon form.
BtStr BaTagList::toString(bool colonForm) const {
  BtStr text("");
  bool first = true;
  forEach([&](const BaTagEntry& entry) {
    if (!first) text += "  ";
    first = false;
    if (colonForm) text += ":";
    text += entry.key;
    text += " \"";
    text += escapedValue(entry.value);
    text += "\"";
  });
  return text;
}

BtStr BaTagList::find(const BaTagList* list, const BtStr& key) {
  return list == nullptr ? BtStr() : list->find(key);
}

void BaTagList::set(std::unique_ptr<BaTagList>& list, const BtStr& key, const BtStr& value) {
  if (!list) {
    if (value.isNull()) return;
    list = std::make_unique<BaTagList>();
  }
  list->set(key, value);
  // Removing the last tag leaves an empty list, which has to become null again because equal
  // treats null and an empty list as different.
  dropIfEmpty(list);
}

bool BaTagList::equal(const BaTagList* a, const BaTagList* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return *a == *b;
}

BtStr BaTagList::toString(const BaTagList* list, bool colonForm) {
  return list == nullptr ? BtStr("") : list->toString(colonForm);
}

void BaTagList::assignPointer(std::unique_ptr<BaTagList>& dst, const BaTagList* src, bool copyAll) {
  if (dst.get() == src) return;
  if (src == nullptr) {
    dst.reset();
    return;
  }
  if (dst) {
    dst->assign(*src, copyAll);
  } else {
    dst = std::make_unique<BaTagList>(*src, copyAll);
  }
  // With copyAll false, a source holding nothing but stream timecodes yields an empty list, which
  // is dropped here.
  dropIfEmpty(dst);
}

// On a shared key the value from src wins, while the tag keeps its place in dst.
void BaTagList::merge(std::unique_ptr<BaTagList>& dst, const BaTagList* src) {
  if (src == nullptr || dst.get() == src) return;
  if (!dst) {
    dst = std::make_unique<BaTagList>(*src, true);
  } else {
    // Calls the member set, not the static one, which could reset dst in the middle of the loop.
    src->forEach([&](const BaTagEntry& entry) { dst->set(entry.key, entry.value); });
  }
  dropIfEmpty(dst);
}

// The counterpart of merge: values already in dst win. A tag with an empty text counts as present,
// so it is not replaced.
void BaTagList::addMissing(std::unique_ptr<BaTagList>& dst, const BaTagList* src,
                           bool includeTimecodes) {
  if (src == nullptr || dst.get() == src) return;
  if (!dst) {
    dst = std::make_unique<BaTagList>(*src, includeTimecodes);
  } else {
    src->forEach([&](const BaTagEntry& entry) {
      if (!includeTimecodes && isStreamTimecodeKey(entry.key)) return;
      if (dst->find(entry.key).isNull()) dst->set(entry.key, entry.value);
    });
  }
  dropIfEmpty(dst);
}

// Consumes text from the left as it parses. Colon form stops at the first item that does not begin
// with ':' and leaves the rest in text for the caller. Tags read before a failure stay in list,
// and a repeated key takes its last value.
bool BaTagList::fromString(BtStr& text, std::unique_ptr<BaTagList>& list, bool colonForm,
                           ErrorChain* chain) {
  if (chain == nullptr) chain = &globalErrorChain;
  bool failed = false;
  const auto fail = [&](const BtStr& message) {
    if (!message.isNull()) pushError(chain, message);
    failed = true;
  };
  while (!text.isNull() && text.length() > 0) {
    text.trimLeft();
    if (text.length() == 0) break;
    if (colonForm) {
      if (text[0] != ':') break;
      text.remove(0, 1);
    }
    BtStr key;
    if (!scanToken(text, kTokenDelimiters, key, chain)) {
      fail("Unable to read tag.");
      break;
    }
    if (key[0] == '"') {
      BtStr message;
      message.format("Invalid tag: \"%s\"", key.c_str());
      fail(message);
      break;
    }
    if (!text.isNull()) text.trimLeft();
    if (text.isNull() || text.length() == 0) {
      // In colon form a key at the end of the text may stand without a value; it is dropped
      // without an error.
      if (!colonForm) {
        BtStr message;
        message.format("No value exists for tag: \"%s\"", key.c_str());
        fail(message);
      }
      break;
    }
    // The next tag starts where a value was expected, so the current key has none and is skipped:
    // :a :b 1 stores only b. An unquoted value therefore cannot begin with ':' in this form.
    if (colonForm && text[0] == ':') break;
    BtStr value;
    const bool read = text[0] == '"' ? scanDoubleQuoted(text, value, chain)
                                     : scanToken(text, kTokenDelimiters, value, chain);
    if (!read) {
      BtStr message;
      message.format("Unable to read value for tag \"%s\".", key.c_str());
      fail(message);
      break;
    }
    // Passing a null value on to set would delete an earlier tag of the same key.
    if (!value.isNull()) set(list, key, value);
  }
  // The summary is added only on top of an error already on the chain.
  if (failed && chain->newestIsError()) pushError(chain, "Unable to read tag value pair.");
  return !failed;
}

bool BaTagList::isValidUserKey(const BtStr& key) {
  if (key.isNull() || key.length() == 0 || isHiddenKey(key)) return false;
  return std::strpbrk(key.c_str(), kTokenDelimiters) == nullptr;
}

bool BaTagList::isHiddenKey(const BtStr& key) {
  return !key.isNull() && key.comparePrefix(kBaHiddenKeyPrefix) == 0;
}

bool BaTagList::isStreamTimecodeKey(const BtStr& key) {
  return !key.isNull() && key.comparePrefix(kBaStreamTimecodePrefix) == 0;
}

// --- BaFrame: construction -------------------------------------------------------

BaFrame::BaFrame(int frameNumber, const BtDArray<float>& source) : frame(frameNumber) {
  values.setSize(source.count());
  for (int i = 0; i < source.count(); ++i) values[i].value = source[i];
}

BaFrame::BaFrame(int frameNumber, const BtDArray<BaVar>& source)
    : values(source), frame(frameNumber) {}

BaFrame::BaFrame(int frameNumber, std::initializer_list<float> source)
    : BaFrame(frameNumber, source.begin(), static_cast<int>(source.size())) {}

BaFrame::BaFrame(int frameNumber, const float* source, int count) : frame(frameNumber) {
  // A count of zero or less leaves the frame without values, and source is not read.
  if (count <= 0) return;
  values.setSize(count);
  for (int i = 0; i < count; ++i) values[i].value = source[i];
}

BaFrame::BaFrame(int frameNumber, int count) : frame(frameNumber) { setValueCount(count); }

// The tag list is duplicated, so the two frames share no tags. An absent master timecode is copied
// as 0, whatever its field still holds.
BaFrame::BaFrame(const BaFrame& other)
    : values(other.values),
      frame(other.frame),
      tags(other.tags ? std::make_unique<BaTagList>(*other.tags, true) : nullptr),
      masterTimecode(other.hasMasterTimecode() ? other.masterTimecode : 0),
      noTimecode(other.hasMasterTimecode() ? 0 : 1),
      fraction(other.fraction) {}

BaFrame& BaFrame::operator=(const BaFrame& other) {
  if (this == &other) return *this;
  frame = other.frame;
  values = other.values;
  BaTagList::assignPointer(tags, other.tags.get(), true);
  masterTimecode = other.hasMasterTimecode() ? other.masterTimecode : 0;
  noTimecode = other.hasMasterTimecode() ? 0 : 1;
  fraction = other.fraction;
  return *this;
}

BaFrame::~BaFrame() { frame = -1; }

// The frame number and the tags stay, and with them the timecodes of the other streams.
void BaFrame::clear() {
  values.clear();
  noTimecode = 1;
}

// --- BaFrame: values ----------------------------------------------------------------

void BaFrame::setValueCount(int n) { values.setSize(n < 0 ? 0 : n); }

void BaFrame::fill(float v) {
  for (BaVar& var : values) var.value = v;
}

void BaFrame::assignValues(const BaFrame& other) { values = other.values; }

void BaFrame::setValuesFromResults(const BtDArray<const BaResultRecord*>& results) {
  values.clear();
  values.setSize(results.count());
  for (int i = 0; i < results.count(); ++i) {
    // A null record still takes its position, with value 0, so that values stay aligned with
    // results.
    values[i].value = results[i] != nullptr ? results[i]->value : 0.0f;
  }
}

// Ids are 1-based and may repeat or change the order. With values 10, 20, 30 the ids 3, 1, 9 give
// 30, 10 and an entry left as setSize made it.
void BaFrame::selectValues(const BtDArray<int>& ids) {
  BtDArray<BaVar> selected;
  selected.setSize(ids.count());
  for (int i = 0; i < ids.count(); ++i) {
    const int id = ids[i];
    if (id >= 1 && id <= values.count()) selected[i] = values[id - 1];
  }
  values = selected;
}

// --- BaFrame: timecodes -------------------------------------------------------------

bool frameHasTimecode(const BaFrame& frame, const BtStr& stream) {
  if (isMaster(stream)) return frame.hasMasterTimecode();
  BtPackedTimecode tc = 0;
  float fraction = 0.0f;
  // A tag whose text does not parse as a timecode counts as no timecode.
  return parseStreamTimecode(BaTagList::find(frame.tags.get(), streamKey(stream)), tc, fraction);
}

// For a named stream, 0 can mean a missing or unreadable tag as well as a zero timecode;
// timecodeAndFraction tells them apart.
BtPackedTimecode BaFrame::timecode(const BtStr& stream) const {
  if (isMaster(stream)) return masterTimecode;
  BtPackedTimecode tc = 0;
  float parsedFraction = 0.0f;
  parseStreamTimecode(BaTagList::find(tags.get(), streamKey(stream)), tc, parsedFraction);
  return tc;
}

// When it returns false, tc and fractionOut are left unchanged.
bool BaFrame::timecodeAndFraction(const BtStr& stream, BtPackedTimecode& tc,
                                  float& fractionOut) const {
  if (isMaster(stream)) {
    if (!hasMasterTimecode()) return false;
    tc = masterTimecode;
    fractionOut = fraction;
    return true;
  }
  return parseStreamTimecode(BaTagList::find(tags.get(), streamKey(stream)), tc, fractionOut);
}

float BaFrame::timecodeFraction(const BtStr& stream) const {
  BtPackedTimecode tc = 0;
  float result = 0.0f;
  return timecodeAndFraction(stream, tc, result) ? result : 0.0f;
}

void BaFrame::setTimecode(const BtStr& stream, const BtPackedTimecode& tc, float fractionIn) {
  if (isMaster(stream)) {
    masterTimecode = tc;
    fraction = fractionIn;
    noTimecode = 0;
    return;
  }
  // The fraction is stored within the tag's text. For the stream "left" the key is "$$tc_left".
  BaTagList::set(tags, streamKey(stream), BtFormatPackedTimecode(tc, false, false, fractionIn));
}

void BaFrame::removeTimecode(const BtStr& stream) {
  if (isMaster(stream)) {
    // Only the flag changes; masterTimecode keeps its old number.
    noTimecode = 1;
    return;
  }
  BaTagList::set(tags, streamKey(stream), BtStr());
}

// Adds to names without clearing it, so the streams of several frames can be collected in one set.
// The master is included even when the frame has no master timecode.
void BaFrame::streamNames(std::set<BtStr>& names) const {
  names.insert(BtStr(kBaMasterStream));
  if (!tags) return;
  const int prefixLength = static_cast<int>(std::strlen(kBaStreamTimecodePrefix));
  tags->forEach([&](const BaTagEntry& entry) {
    if (BaTagList::isStreamTimecodeKey(entry.key)) {
      names.insert(entry.key.withoutLeft(prefixLength));
    }
  });
}

// Works on the master fields alone and does not check that they are set, so the caller has to make
// sure both frames have a master timecode.
void BaFrame::interpolateTimecode(const BaFrame& a, const BaFrame& b, float t, BtPackedTimecode& tc,
                                  float& fractionOut) {
  BtFractionalTimecode::interpolate(tc, fractionOut, a.masterTimecode, b.masterTimecode, a.fraction,
                                    b.fraction, t);
}

// --- BaFrame: tags and comparison ------------------------------------------------------

void BaFrame::mergeTagsRenaming(const BaFrame& other, const std::set<BtStr>* excluded) {
  if (!other.tags || &other == this) return;
  other.tags->forEach([&](const BaTagEntry& entry) {
    // Exclusion is tested on the original key, before any renaming.
    if (excluded != nullptr && !entry.key.isNull() && excluded->count(entry.key) > 0) {
      return;
    }
    BtStr candidate = entry.key;
    // The number is appended to the original key, not to the previous candidate: if "note" and
    // "note2" are taken, the tag becomes "note3". Existing tags are never overwritten.
    for (int counter = 2; !BaTagList::find(tags.get(), candidate).isNull(); ++counter) {
      candidate = BtStr();
      candidate.format("%s%d", entry.key.isNull() ? "" : entry.key.c_str(), counter);
    }
    BaTagList::set(tags, candidate, entry.value);
  });
}

// Fractions take no part in the comparison, and the master timecodes count only when both frames
// have one. A frame holding a NaN is not even equal to itself.
bool BaFrame::operator==(const BaFrame& other) const {
  if (frame != other.frame) return false;
  if (!BaTagList::equal(tags.get(), other.tags.get())) return false;
  if (hasMasterTimecode() != other.hasMasterTimecode()) return false;
  if (hasMasterTimecode() && masterTimecode != other.masterTimecode) return false;
  if (values.count() != other.values.count()) return false;
  for (int i = 0; i < values.count(); ++i) {
    if (!(values[i].value == other.values[i].value)) return false;  // NaN: unequal
  }
  return true;
}
