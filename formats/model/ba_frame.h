// Motion frames: the system-variable values of one frame number, its master
// timecode and its key/value tags.
//
// Model
//   BaVar         one system-variable value, a 4-byte float (0.0 when built
//                 without a value). Kept by value in a BtDArray.
//   BaTagEntry    {key, value}: one tag, both BtStr.
//   BaTagList     the ordered tags of a frame: a BtDoubleLinkedList of owned
//                 BaTagEntry records in insertion order. `set` keeps keys
//                 unique, `append` does not check.
//   BaFrame       values      BtDArray<BaVar>; value i (0-based) belongs to
//                             system-variable id i + 1
//                 frame       i32 frame number (files hold 1 to 10000000; a
//                             default frame has 0, a destroyed one -1)
//                 tags        owned BaTagList, null when the frame has no tags.
//                             Every operation that adds or removes tags creates
//                             the list when missing and drops it again when it
//                             ends up empty, so a non-null list is never empty
//                             after such an operation.
//                 masterTimecode  the master timecode, meaningful only while
//                             noTimecode is 0
//                 noTimecode  1 when the frame has no master timecode
//                 fraction    sub-frame fraction of the master timecode, [0, 1)
//   BaResultRecord, BaAnalysedFrame: the result of an analysis of one frame, a
//                 frame number and pointers to records that each hold a 4-byte
//                 field followed by the float value.
//
// Tag keys
//   A key that begins with "$$" is a hidden system key. The timecode of a
//   capture stream other than the frame's own is kept under "$$tc_" + stream
//   name, its value the timecode text "hh:mm:ss:ff" followed by the fraction's
//   "%.4f" text from the '.' on (10:00:00:12.2500); the rate is not stored, so
//   such a timecode reads back with rate 0. The stream name "master" always
//   means the frame's own timecode fields, never a tag.
//
// One-line text form of a tag list (toString / fromString)
//   entries separated by two blanks; each entry ":" (colon form only), the
//   key, one blank, then the value in double quotes with every backslash
//   doubled and every double quote escaped by a backslash:
//     :gain "2"  :note "say \"hi\""
//   The frame readers and writers use the colon form. A tag line whose first
//   non-blank character is not ':' (such as the header text
//   "    Value      #   Description") holds no tags.
#ifndef NADLET_FORMATS_MODEL_BA_FRAME_H
#define NADLET_FORMATS_MODEL_BA_FRAME_H

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>

#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_double_linked_list.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/bt_timecode.h"
#include "toolkit/core/error_chain.h"

// The stream name of a frame's own timecode, the prefix of hidden keys and the
// prefix of per-stream timecode keys.
extern const char* const kBaMasterStream;          // "master"
extern const char* const kBaHiddenKeyPrefix;       // "$$"
extern const char* const kBaStreamTimecodePrefix;  // "$$tc_"

// The header text written on the tag line of a frame without tags.
extern const char* const kBaNoTagsLine;  // "    Value      #   Description"

// Frame numbers that motion files hold.
constexpr int kBaMinFileFrame = 1;
constexpr int kBaMaxFileFrame = 10000000;

struct BaResultRecord {
  std::int32_t field = 0;  // not used by the motion code
  float value = 0.0f;
};

struct BaAnalysedFrame {
  int frame = 0;
  BtDArray<const BaResultRecord*> results;  // not owned; a null entry reads 0
};

struct BaVar {
  float value = 0.0f;

  BaVar() = default;
  BaVar(float v) : value(v) {}  // NOLINT: a value converts to a variable
  void set(float v) { value = v; }
  void setFromResult(const BaResultRecord& record) { value = record.value; }
};

struct BaTagEntry {
  BtStr key;
  BtStr value;
};

class BaTagList {
 public:
  BaTagList() = default;
  // A copy of every entry of src; with copyAll false, entries whose key
  // begins with "$$tc_" are left out.
  BaTagList(const BaTagList& src, bool copyAll = true);
  BaTagList& operator=(const BaTagList& src);  // assign(src, true)
  ~BaTagList();                                // destroys every entry

  int count() const { return list_.count(); }
  bool isEmpty() const { return list_.isEmpty(); }
  // The entries in order, each a BaTagEntry*, for reading with a
  // BtDLListReadCursor (see forEach).
  const BtDoubleLinkedList& entries() const { return list_; }
  template <class F>
  void forEach(F visit) const {
    for (BtDLListReadCursor c(list_); !c.atEnd(); c.next()) {
      visit(*static_cast<const BaTagEntry*>(c.data()));
    }
  }

  // The value of the first entry whose key equals key (two null strings are
  // equal); the null string when there is none.
  BtStr find(const BtStr& key) const;
  // On the first entry with this key a non-null value replaces the value and
  // a null value removes the entry. Without such an entry a null value does
  // nothing and a non-null one appends a new entry.
  void set(const BtStr& key, const BtStr& value);
  // Appends a copy without looking for the key.
  void append(const BaTagEntry& entry);
  void removeLast();
  void clear();  // last entry first
  // Nothing when src is this list; else the entries of src in order (without
  // the "$$tc_" keys when copyAll is false) replace this list's.
  void assign(const BaTagList& src, bool copyAll);

  // Equal counts and equal keys and values position by position.
  bool operator==(const BaTagList& other) const;
  bool operator!=(const BaTagList& other) const { return !(*this == other); }

  // The one-line text form (see above); an empty list gives "".
  BtStr toString(bool colonForm) const;

  // --- Forms on a list pointer that may be null, as frames hold it ---------
  static BtStr find(const BaTagList* list, const BtStr& key);  // null: null
  // set on the list, created when missing and dropped when left empty.
  static void set(std::unique_ptr<BaTagList>& list, const BtStr& key, const BtStr& value);
  // Same pointer or both null: equal; exactly one null: unequal.
  static bool equal(const BaTagList* a, const BaTagList* b);
  static BtStr toString(const BaTagList* list, bool colonForm);  // null: ""
  // Nothing when dst already is src; a null src drops dst; otherwise dst is
  // assigned from src, or created as a copy when it was null.
  static void assignPointer(std::unique_ptr<BaTagList>& dst, const BaTagList* src, bool copyAll);
  // Nothing for a null src; a null dst becomes a full copy of src; otherwise
  // every entry of src is set into dst in order.
  static void merge(std::unique_ptr<BaTagList>& dst, const BaTagList* src);
  // Nothing for a null src; a null dst becomes a copy of src (copyAll =
  // includeTimecodes); otherwise every entry of src whose key dst lacks is
  // set into dst, "$$tc_" keys only with includeTimecodes. Values dst already
  // holds never change.
  static void addMissing(std::unique_ptr<BaTagList>& dst, const BaTagList* src,
                         bool includeTimecodes);

  // Reads the one-line text form from the front of text into list until the
  // text is used up or reading stops. Reading stops without a message of its
  // own at a (colon form) entry that does not begin with ':' or whose key is
  // followed by ':' instead of a value; with the colon form a key with
  // nothing after it is dropped. Errors, each followed by
  // "Unable to read tag value pair.":
  //   "Unable to read tag."  (after "Expecting token.")
  //   "Invalid tag: \"<key>\""               a key beginning with '"'
  //   "No value exists for tag: \"<key>\""   (without the colon form)
  //   "Unable to read value for tag \"<key>\"."
  // Tags read before the stop stay in the list. False when an error was
  // pushed.
  static bool fromString(BtStr& text, std::unique_ptr<BaTagList>& list, bool colonForm,
                         ErrorChain* chain);

  // Not beginning with "$$" and one token without blanks, tabs, line feeds
  // or carriage returns (so no leading or trailing white space either).
  static bool isValidUserKey(const BtStr& key);
  // The key begins with "$$" / with "$$tc_" (false for a null key).
  static bool isHiddenKey(const BtStr& key);
  static bool isStreamTimecodeKey(const BtStr& key);

 private:
  BaTagEntry* entryAt(const Bt_DLListCursor& cursor) const {
    return static_cast<BaTagEntry*>(cursor.data());
  }

  BtDoubleLinkedList list_;
};

class BaFrame {
 public:
  BaFrame() = default;
  BaFrame(int frameNumber, const BtDArray<float>& values);
  BaFrame(int frameNumber, const BtDArray<BaVar>& values);
  BaFrame(int frameNumber, std::initializer_list<float> values);
  BaFrame(int frameNumber, const float* values, int count);
  BaFrame(int frameNumber, int count);  // count values of 0.0
  // Values, tags (all of them, stream timecodes included), master timecode
  // (or none) and fraction.
  BaFrame(const BaFrame& other);
  BaFrame& operator=(const BaFrame& other);
  ~BaFrame();  // frame number -1; values, timecode and tags go

  // Empties the values and removes the master timecode; number and tags stay.
  void clear();

  // --- Values ---------------------------------------------------------------
  int valueCount() const { return values.count(); }
  float value(int i) const { return values[i].value; }
  // Resizes, keeping the leading values; new ones are 0.0 (n < 0 counts as 0).
  void setValueCount(int n);
  void fill(float v);
  void assignValues(const BaFrame& other);
  // One value per record, in order (a null record gives 0.0).
  void setValuesFromResults(const BtDArray<const BaResultRecord*>& results);
  // New value i = old value ids[i] - 1 (ids are 1-based); an id outside
  // 1..old count gives 0.0.
  void selectValues(const BtDArray<int>& ids);

  // --- Timecodes by stream name ("master": the frame's own fields) ---------
  bool hasMasterTimecode() const { return noTimecode == 0; }
  // "master": the stored timecode (even when noTimecode is set); another
  // stream: its parsed tag, 0 when it has none (ask frameHasTimecode first).
  BtPackedTimecode timecode(const BtStr& stream) const;
  // False (outputs untouched) when the frame has no timecode for the stream.
  // A stream tag without a fraction gives fraction 0.0.
  bool timecodeAndFraction(const BtStr& stream, BtPackedTimecode& tc, float& fractionOut) const;
  float timecodeFraction(const BtStr& stream) const;  // 0.0 when none
  // "master": stores both and marks the timecode present; another stream:
  // sets its "$$tc_" tag to the timecode text with the fraction.
  void setTimecode(const BtStr& stream, const BtPackedTimecode& tc, float fractionIn);
  // "master": marks the timecode absent (timecode and fraction keep their
  // values); another stream: removes its tag.
  void removeTimecode(const BtStr& stream);
  // Inserts "master" (always) and the stream name of every "$$tc_" tag.
  void streamNames(std::set<BtStr>& names) const;
  // BtFractionalTimecode::interpolate of a's and b's master timecodes and
  // fractions at t.
  static void interpolateTimecode(const BaFrame& a, const BaFrame& b, float t, BtPackedTimecode& tc,
                                  float& fractionOut);

  // --- Tags -------------------------------------------------------------------
  // Sets every tag of other (except the keys in excluded) into this frame;
  // a key this frame already holds is stored as key + "2", key + "3", ...:
  // the first such name that is still free.
  void mergeTagsRenaming(const BaFrame& other, const std::set<BtStr>* excluded);

  // Equal frame numbers, equal tag lists, both or neither with a master
  // timecode (equal packed timecodes when both have one; fractions are not
  // compared), and equal values (a NaN value is never equal).
  bool operator==(const BaFrame& other) const;
  bool operator!=(const BaFrame& other) const { return !(*this == other); }

  bool isValid() const { return true; }
  // Neither a master timecode nor values.
  bool isEmpty() const { return noTimecode != 0 && values.count() == 0; }

  BtDArray<BaVar> values;
  int frame = 0;
  std::unique_ptr<BaTagList> tags;
  BtPackedTimecode masterTimecode = 0;
  std::uint8_t noTimecode = 1;
  float fraction = 0.0f;
};

// "master": the frame has a master timecode. Another stream: the frame has a
// "$$tc_" + stream tag whose value parses as a timecode.
bool frameHasTimecode(const BaFrame& frame, const BtStr& stream);

#endif  // NADLET_FORMATS_MODEL_BA_FRAME_H
