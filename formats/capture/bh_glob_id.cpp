#include "formats/capture/bh_glob_id.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <istream>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "formats/capture/bh_stream_get_area.h"
#include "toolkit/core/bt_comp_stream.h"
#include "toolkit/core/bt_double_linked_list.h"
#include "toolkit/core/bt_file.h"
#include "toolkit/core/bt_input_file.h"
#include "toolkit/core/bt_worker_pool.h"
#include "toolkit/core/error_chain.h"

namespace {

constexpr int kCancelInterval = 50;   // records between cancel polls
constexpr int kLine1Rest = 80;        // characters skipped after the camera number
constexpr int kFixedFieldMax = 999;   // largest id of the fixed-field form
constexpr int kReadBufferSize = 1 << 18;  // stream buffer of a file read

const char* const kLineLengthMessage =
    "This line must contain sets of three characters that indicate glob ids.  For example "
    "'  1 54128' means glob 1,54, and 128.  The number of characters in this line is not "
    "divisible by three, which indicates that possibly a glob id greater than 999 has been "
    "saved in the glob id data file which is invalid.";

bool newestIsError() { return globalErrorChain.newestIsError(); }

int signedFrame(std::uint32_t frame) { return static_cast<std::int32_t>(frame); }

// (frame, camera) order, both signed.
int compareKeys(const BhGIDFrameCam& a, const BhGIDFrameCam& b) {
  const int fa = signedFrame(a.frame), fb = signedFrame(b.frame);
  if (fa != fb) return fa < fb ? -1 : 1;
  if (a.camera != b.camera) return a.camera < b.camera ? -1 : 1;
  return 0;
}

void deleteRecord(BhGIDFrameCam*& record) {
  std::unique_ptr<BhGIDFrameCam> dropped(record);
  record = nullptr;
}

// Where the record goes among the first count of records, which are sorted
// by key: after the last one when it sorts after it, else before the first
// that sorts after it. -1, with the duplicate message on the global chain,
// when a record of its key is there.
template <class Records>
int uniqueRecordPosition(const Records& records, int count, const BhGIDFrameCam& record) {
  if (count == 0 || records[count - 1] == nullptr ||
      compareKeys(record, *records[count - 1]) > 0) {
    return count;
  }
  for (int i = 0; i < count; ++i) {
    const int order = compareKeys(*records[i], record);
    if (order > 0) return i;
    if (order == 0) {
      pushGlobalErrorf("Frame %d, camera %d is duplicated.", signedFrame(record.frame),
                       record.camera);
      return -1;
    }
  }
  return count;
}

// The records of a read, owned until they are handed to a set all at once
// (the set's array then grows once, not once per record).
class ReadRecords {
 public:
  ReadRecords() = default;
  ~ReadRecords() {
    for (BhGIDFrameCam*& record : records_) deleteRecord(record);
  }
  ReadRecords(const ReadRecords&) = delete;
  ReadRecords& operator=(const ReadRecords&) = delete;

  // As insertGidRecordUnique.
  bool insertUnique(std::unique_ptr<BhGIDFrameCam> record) {
    const int position =
        uniqueRecordPosition(records_, static_cast<int>(records_.size()), *record);
    if (position < 0) return false;
    records_.insert(records_.begin() + position, record.release());
    return true;
  }

  // Appends the records to set; this is left empty.
  void handTo(BhGlobIdSet& set) {
    const int first = set.count();
    set.setSize(first + static_cast<int>(records_.size()));
    for (std::size_t i = 0; i < records_.size(); ++i) {
      set[first + static_cast<int>(i)] = records_[i];
    }
    records_.clear();
  }

 private:
  std::vector<BhGIDFrameCam*> records_;
};

// A record as the readers create it: camera -1, no ids, flagged unless the
// frame number is all ones.
std::unique_ptr<BhGIDFrameCam> newReadRecord(std::uint32_t frame) {
  auto record = std::make_unique<BhGIDFrameCam>();
  record->frame = frame;
  record->camera = -1;
  record->flag = frame == 0xFFFFFFFFu ? 0 : 1;
  return record;
}

std::unique_ptr<BhGIDFrameCam> copyRecord(const BhGIDFrameCam& source) {
  auto record = std::make_unique<BhGIDFrameCam>();
  record->frame = source.frame;
  record->camera = source.camera;
  record->flag = 0;
  record->globIds = source.globIds;
  return record;
}

// The value of one fixed field c0 c1 c2, or -1 when it is no id.
int fixedFieldValue(char c0, char c1, char c2) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(c2)) return -1;
  if (digit(c1)) {
    if (digit(c0)) return 100 * (c0 - '0') + 10 * (c1 - '0') + (c2 - '0');
    if (c0 == ' ') return 10 * (c1 - '0') + (c2 - '0');
    return -1;
  }
  if (c1 == ' ' && c0 == ' ') return c2 - '0';
  return -1;
}

// Skips blanks, tabs and carriage returns, but never a line end; the next
// character, or end of file (without failing the stream) at the end.
int skipBlanks(std::istream& is) {
  if (!is.good()) return std::char_traits<char>::eof();
  int c = is.peek();
  while (c == ' ' || c == '\t' || c == '\r') {
    is.get();
    c = is.peek();
  }
  return c;
}

void skipLine(std::istream& is) { is.ignore(std::numeric_limits<std::streamsize>::max(), '\n'); }

// The longest number the quick reading takes: 8 digits hold every frame and
// camera number the file may have.
constexpr int kQuickDigits = 8;

// The number of 1 to kQuickDigits digits at p (before end) into value, with
// p moved past it; false for no digits, more digits or digits running to end.
bool quickNumber(const char*& p, const char* end, int& value) {
  const char* const first = p;
  value = 0;
  while (p < end && p - first <= kQuickDigits && *p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
  return p > first && p - first <= kQuickDigits && p < end;
}

// One record of the file's usual shape straight from the characters of
// [start, end), as the careful reading below would take it: whitespace, the
// frame number, blanks, the camera number and line 1's line end within
// kLine1Rest characters, then a fixed-field id line; next is the character
// after its text. Both line ends must lie before end. Null for anything
// else (the end of the input, signs, long numbers, numbers out of
// range, the free form, bad fields, a NUL character): the careful reading
// then takes the record and reports what is wrong with it.
std::unique_ptr<BhGIDFrameCam> quickRecordAt(const char* start, const char* end,
                                             const char*& next) {
  const char* p = start;
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  int frame = 0;
  if (!quickNumber(p, end, frame) || frame < 1 || frame > kBhGidMaxFrameNumber) return nullptr;
  if (*p != ' ' && *p != '\t') return nullptr;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  int camera = 0;
  if (!quickNumber(p, end, camera) || camera < 1 || camera > kBhGidMaxCameraNumber) {
    return nullptr;
  }
  const auto* lineEnd = static_cast<const char*>(
      std::memchr(p, '\n', static_cast<std::size_t>(std::min<std::ptrdiff_t>(end - p, kLine1Rest))));
  if (lineEnd == nullptr) return nullptr;
  const char* const ids = lineEnd + 1;
  const auto* idsEnd = static_cast<const char*>(std::memchr(ids, '\n', static_cast<std::size_t>(end - ids)));
  if (idsEnd == nullptr || idsEnd - ids > kBhGidMaxLineLength || (ids < idsEnd && *ids == '!') ||
      std::memchr(ids, '\0', static_cast<std::size_t>(idsEnd - ids)) != nullptr) {
    return nullptr;
  }
  const char* last = idsEnd;
  while (last > ids && (last[-1] == ' ' || last[-1] == '\t' || last[-1] == '\r')) --last;
  const std::ptrdiff_t length = last - ids;
  if (length % 3 != 0) return nullptr;
  std::unique_ptr<BhGIDFrameCam> record = newReadRecord(static_cast<std::uint32_t>(frame));
  record->camera = camera;
  record->globIds.resize(static_cast<int>(length / 3));
  for (int i = 0; i < record->globIds.count(); ++i) {
    const int value = fixedFieldValue(ids[3 * i], ids[3 * i + 1], ids[3 * i + 2]);
    if (value < 0) return nullptr;
    record->globIds[i] = static_cast<short>(value);
  }
  record->flag = 0;
  next = idsEnd + 1;
  return record;
}

// quickRecordAt on the characters the stream's buffer holds, the record's
// text consumed.
std::unique_ptr<BhGIDFrameCam> quickRecord(std::istream& is) {
  std::streambuf* const buffer = is.rdbuf();
  if (!is.good() || buffer == nullptr) return nullptr;
  const char* const start = GetAreaAccess::next(buffer);
  const char* next = start;
  std::unique_ptr<BhGIDFrameCam> record = quickRecordAt(start, GetAreaAccess::end(buffer), next);
  if (record != nullptr) GetAreaAccess::advance(buffer, static_cast<int>(next - start));
  return record;
}

// --- Records read side by side -----------------------------------------------------
//
// With more than one thread, the records of the usual shape that the stream's
// buffer holds are read ahead on the worker pool: their bounds are found by
// their two lines, each is read on its own as quickRecord reads it, and they
// are handed on in file order, each consuming its text as it goes, so that
// the reading sees the same records in the same order as one at a time. The
// first record of another shape, and every one after it, is left to the
// reading one at a time.

constexpr int kAheadBatchRecords = 8192;  // records bounded per batch at most
constexpr int kAheadPartsPerThread = 4;
constexpr int kAheadPoolRecords = 64;     // fewer are read one at a time
// A batch that stops for a record of another shape before this many records
// ends the reading ahead: the text is not of the usual shape.
constexpr int kAheadFewestRecords = 16;

// The character after the next line feed at or after p (before end), or null.
const char* afterLineFeed(const char* p, const char* end) {
  if (p == nullptr) return nullptr;
  const auto* feed = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
  return feed != nullptr ? feed + 1 : nullptr;
}

class RecordsAhead {
 public:
  // Reads ahead only with more than one thread to read on.
  RecordsAhead() : active_(btWorkerThreadCount() > 1) {}

  // The next record read ahead, its text consumed from the stream; null when
  // none is ready and the buffer holds no batch of the usual shape.
  std::unique_ptr<BhGIDFrameCam> next(std::istream& is) {
    if (nextReady_ == ready_.size()) fill(is);
    if (nextReady_ == ready_.size()) return nullptr;
    Ahead& ahead = ready_[nextReady_++];
    GetAreaAccess::advance(is.rdbuf(), ahead.length);
    return std::move(ahead.record);
  }

 private:
  struct Ahead {
    std::unique_ptr<BhGIDFrameCam> record;
    int length = 0;  // characters of its text
  };

  void fill(std::istream& is) {
    ready_.clear();
    nextReady_ = 0;
    std::streambuf* const buffer = is.rdbuf();
    if (!active_ || !is.good() || buffer == nullptr) return;
    const char* const start = GetAreaAccess::next(buffer);
    const char* const end = GetAreaAccess::end(buffer);
    if (start == nullptr) return;
    std::vector<const char*> bounds{start};
    while (static_cast<int>(bounds.size()) <= kAheadBatchRecords) {
      const char* const after = afterLineFeed(afterLineFeed(bounds.back(), end), end);
      if (after == nullptr) break;
      bounds.push_back(after);
    }
    const int count = static_cast<int>(bounds.size()) - 1;
    if (count < kAheadPoolRecords) return;
    if (!pool_) pool_.emplace(btWorkerThreadCount());
    const int parts = std::min(count, kAheadPartsPerThread * pool_->threadCount());
    std::vector<std::unique_ptr<BhGIDFrameCam>> records(static_cast<std::size_t>(count));
    // Each part stops at its first record of another shape.
    std::vector<int> firstOther(static_cast<std::size_t>(parts), count);
    pool_->run(parts, [&](int part) {
      const int last = static_cast<int>(static_cast<std::int64_t>(count) * (part + 1) / parts);
      for (int i = static_cast<int>(static_cast<std::int64_t>(count) * part / parts); i < last; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const char* after = nullptr;
        records[k] = quickRecordAt(bounds[k], end, after);
        if (records[k] == nullptr || after != bounds[k + 1]) {
          records[k].reset();
          firstOther[static_cast<std::size_t>(part)] = i;
          return;
        }
      }
    });
    const int taken = *std::min_element(firstOther.begin(), firstOther.end());
    if (taken < count && taken < kAheadFewestRecords) active_ = false;
    for (int i = 0; i < taken; ++i) {
      const auto k = static_cast<std::size_t>(i);
      ready_.push_back(Ahead{std::move(records[k]), static_cast<int>(bounds[k + 1] - bounds[k])});
    }
  }

  std::optional<BtWorkerPool> pool_;  // started with the first batch
  std::vector<Ahead> ready_;          // read ahead, not yet handed on
  std::size_t nextReady_ = 0;
  bool active_;
};

}  // namespace

// --- Records -----------------------------------------------------------------------

bool BhGIDFrameCam::hasPositiveId() const {
  for (const short id : globIds) {
    if (id > 0) return true;
  }
  return false;
}

bool BhGIDFrameCam::findGlobId(int id, int* index) const {
  for (int i = 0; i < globIds.count(); ++i) {
    if (globIds[i] == id) {
      if (index != nullptr) *index = i;
      return true;
    }
  }
  return false;
}

int BhGIDFrameCam::maxGlobId() const {
  int largest = 0;
  for (const short id : globIds) largest = std::max(largest, static_cast<int>(id));
  return largest;
}

void BhGIDFrameCam::write(std::ostream& os) const {
  char text[32];
  os.write(text, std::snprintf(text, sizeof text, "  %3d %3d\n", signedFrame(frame), camera));
  // Negative ids take the free form too: the fixed fields cannot hold them.
  bool fixed = true;
  for (const short id : globIds) fixed = fixed && id >= 0 && id <= kFixedFieldMax;
  if (fixed) {
    for (const short id : globIds) os.write(text, std::snprintf(text, sizeof text, "%3d", id));
  } else {
    os.put('!');
    for (int i = 0; i < globIds.count(); ++i) {
      os.write(text, std::snprintf(text, sizeof text, i == 0 ? "%d" : " %d", globIds[i]));
    }
  }
  os.put('\n');
}

void BhGIDFrameCam::read(std::istream& is) {
  const int number = signedFrame(frame);
  int cameraNumber = 0;
  if (!(is >> cameraNumber)) {
    pushGlobalErrorf("Frame %d:  Error reading camera ID.", number);
    return;
  }
  camera = cameraNumber;
  if (cameraNumber < 1 || cameraNumber > kBhGidMaxCameraNumber) {
    pushGlobalErrorf("Frame %d:  Invalid camera ID.", number);
    return;
  }
  is.ignore(kLine1Rest, '\n');
  if (is.fail()) {
    pushGlobalErrorf("Read Error.");
    return;
  }

  if (is.peek() == '!') {
    // Free form: ids up to the end of this line only.
    is.get();
    globIds.clear();
    for (;;) {
      const int c = skipBlanks(is);
      if (c == '\n' || c == std::char_traits<char>::eof()) break;
      long id = 0;
      if (!(is >> id) || id < std::numeric_limits<short>::min() ||
          id > std::numeric_limits<short>::max()) {
        pushGlobalErrorf("Invalid glob id.");
        return;
      }
      globIds.append(static_cast<short>(id));
    }
    flag = 0;
    return;
  }

  std::array<char, kBhGidMaxLineLength + 1> line;
  if (!is.getline(line.data(), static_cast<std::streamsize>(line.size()))) {
    pushGlobalErrorf("Frame %d, Camera %d:  Error reading glob ids.", number, camera);
    return;
  }
  int length = static_cast<int>(std::strlen(line.data()));
  while (length > 0 && (line[length - 1] == ' ' || line[length - 1] == '\t' ||
                        line[length - 1] == '\r' || line[length - 1] == '\n')) {
    --length;
  }
  if (length % 3 != 0) {
    pushGlobalErrorf("%s", kLineLengthMessage);
    pushGlobalErrorf("Frame %d, Camera %d: Invalid data file formatting.", number, camera);
    return;
  }
  globIds.resize(length / 3);
  for (int i = 0; i < globIds.count(); ++i) {
    const int value = fixedFieldValue(line[3 * i], line[3 * i + 1], line[3 * i + 2]);
    if (value < 0) {
      pushGlobalErrorf("Invalid glob id.");
      break;
    }
    globIds[i] = static_cast<short>(value);
  }
  flag = 0;
}

void BhGIDFrameCam::setGlobIds(const BtDoubleLinkedList& list) {
  globIds.clear();
  globIds.resize(list.count());
  int i = 0;
  for (BtDLListNode* node = list.head(); node != nullptr && i < globIds.count();
       node = node->next) {
    if (node->deleted) continue;
    globIds[i++] = static_cast<short>(*static_cast<const int*>(node->data));
  }
}

// --- Queries -------------------------------------------------------------------------

BhGIDFrameCam* findGidRecord(const BhGlobIdSet& set, std::uint32_t frame, int camera) {
  for (BhGIDFrameCam* record : set) {
    if (record->frame == frame && record->camera == camera) return record;
  }
  return nullptr;
}

bool hasGidFrame(const BhGlobIdSet& set, int frame) {
  for (const BhGIDFrameCam* record : set) {
    if (signedFrame(record->frame) == frame) return true;
  }
  return false;
}

void gidRecordsOfFrame(const BhGlobIdSet& set, std::uint32_t frame, BtDoubleLinkedList& list) {
  for (BhGIDFrameCam* record : set) {
    if (record->frame == frame) list.append(record);
  }
}

std::uint8_t anyGidRecordFlagged(const BhGlobIdSet& set) {
  for (const BhGIDFrameCam* record : set) {
    if (record->flag != 0) return record->flag;
  }
  return 0;
}

void clearGidRecordFlags(BhGlobIdSet& set) {
  for (BhGIDFrameCam* record : set) record->flag = 0;
}

BhGIDFrameCam* firstRecordWithPositiveId(const BtDArray<BhGIDFrameCam*>& table) {
  for (BhGIDFrameCam* record : table) {
    if (record != nullptr && record->hasPositiveId()) return record;
  }
  return nullptr;
}

bool anyPositiveGlobId(const BtDArray<BhGIDFrameCam*>& table) {
  return firstRecordWithPositiveId(table) != nullptr;
}

int maxGlobIdOfCameraTable(const BtDArray<BhGIDFrameCam*>& table) {
  int largest = 0;
  for (const BhGIDFrameCam* record : table) {
    if (record != nullptr) largest = std::max(largest, record->maxGlobId());
  }
  return largest;
}

int maxGlobId(const BhGlobIdSet& set) { return maxGlobIdOfCameraTable(set); }

int maxGidCamera(const BhGlobIdSet& set) {
  int largest = 0;
  for (const BhGIDFrameCam* record : set) largest = std::max(largest, static_cast<int>(record->camera));
  return largest;
}

int maxGidFrame(const BhGlobIdSet& set) {
  int largest = 0;
  for (const BhGIDFrameCam* record : set) largest = std::max(largest, signedFrame(record->frame));
  return largest;
}

bool equalGlobIds(const BhGlobIdSet& a, const BhGlobIdSet& b) {
  if (a.count() != b.count()) return false;
  for (int i = 0; i < a.count(); ++i) {
    if (a[i]->frame != b[i]->frame || a[i]->camera != b[i]->camera) return false;
    if (!(a[i]->globIds == b[i]->globIds)) return false;
  }
  return true;
}

// --- Changes -------------------------------------------------------------------------

void clearGlobIds(BhGlobIdSet& set) {
  for (int i = set.count() - 1; i >= 0; --i) deleteRecord(set[i]);
  set.clear();
}

void copyGlobIds(BhGlobIdSet& dest, const BhGlobIdSet& src) {
  if (&dest == &src) return;
  clearGlobIds(dest);
  dest.resize(src.count());
  for (int i = 0; i < src.count(); ++i) dest[i] = copyRecord(*src[i]).release();
}

BhGlobIdSet cloneGlobIds(const BhGlobIdSet& src) {
  BhGlobIdSet copy;
  copyGlobIds(copy, src);
  return copy;
}

void insertGidRecordSorted(BhGlobIdSet& set, std::unique_ptr<BhGIDFrameCam> record) {
  // After the last record that does not sort after it: equal keys keep their
  // order of insertion.
  int position = set.count();
  while (position > 0 && compareKeys(*set[position - 1], *record) > 0) --position;
  set.insert(position, 1, record.release());
}

bool insertGidRecordUnique(BhGlobIdSet& set, std::unique_ptr<BhGIDFrameCam> record) {
  const int position = uniqueRecordPosition(set, set.count(), *record);
  if (position < 0) return false;
  set.insert(position, 1, record.release());
  return true;
}

BhGIDFrameCam* addGidRecord(BhGlobIdSet& set, std::uint32_t frame, int camera, int count) {
  auto record = std::make_unique<BhGIDFrameCam>();
  record->frame = frame;
  record->camera = camera;
  record->flag = 0;
  record->globIds.setSize(std::max(count, 0));  // zero-filled
  BhGIDFrameCam* added = record.get();
  insertGidRecordSorted(set, std::move(record));
  return added;
}

BhGIDFrameCam* addGidRecordCopy(BhGlobIdSet& set, const BhGIDFrameCam& record) {
  BhGIDFrameCam* added = addGidRecord(set, record.frame, record.camera, record.globIds.count());
  added->globIds = record.globIds;
  return added;
}

void addGlobIdCopies(BhGlobIdSet& set, const BhGlobIdSet& other) {
  if (&set == &other) {
    BhGlobIdSet snapshot = cloneGlobIds(other);
    for (const BhGIDFrameCam* record : snapshot) addGidRecordCopy(set, *record);
    clearGlobIds(snapshot);
    return;
  }
  for (const BhGIDFrameCam* record : other) addGidRecordCopy(set, *record);
}

void moveGlobIds(BhGlobIdSet& set, BhGlobIdSet& other) {
  if (&set == &other || other.count() == 0) return;
  for (BhGIDFrameCam*& record : other) {
    insertGidRecordSorted(set, std::unique_ptr<BhGIDFrameCam>(record));
    record = nullptr;
  }
  other.clear();
}

void clearGidCameraTable(BtDArray<BhGIDFrameCam*>& table) {
  for (BhGIDFrameCam*& record : table) deleteRecord(record);
  table.clear();
}

void invertGlobIds(BtDArray<BtDArray<std::uint32_t>>& positions,
                   BtDArray<BtDArray<std::uint32_t>>& cameras, BtDArray<std::uint32_t>& counters,
                   const BtDArray<BhGIDFrameCam*>& table) {
  for (std::uint32_t& counter : counters) counter = 0;
  for (const BhGIDFrameCam* record : table) {
    if (record == nullptr) continue;
    for (int p = 0; p < record->globIds.count(); ++p) {
      const int id = record->globIds[p];
      if (id <= 0 || id > counters.count()) continue;
      const int k = static_cast<int>(counters[id - 1]);
      if (id <= positions.count() && k < positions[id - 1].count()) {
        positions[id - 1][k] = static_cast<std::uint32_t>(p);
      }
      if (id <= cameras.count() && k < cameras[id - 1].count()) {
        cameras[id - 1][k] = static_cast<std::uint32_t>(record->camera);
      }
      counters[id - 1] += 1;
    }
  }
}

// --- Files and streams ------------------------------------------------------------

void readGlobIds(BhGlobIdSet& set, std::istream& is) {
  clearGlobIds(set);
  ReadRecords records;
  RecordsAhead ahead;
  int recordsRead = 0;
  for (;;) {
    std::unique_ptr<BhGIDFrameCam> record = ahead.next(is);
    if (record == nullptr) record = quickRecord(is);
    if (record == nullptr) {
      // Only the end of the input ends the data; anything else where a
      // record must begin is an error.
      is >> std::ws;
      if (is.eof()) {
        records.handTo(set);
        return;
      }
      long long number = 0;
      if (!(is >> number)) {
        pushGlobalErrorf("Unable to read frame number.");
        pushGlobalErrorf("Unable to read frame.");
        clearGlobIds(set);
        return;
      }
      if (number < 1 || number > kBhGidMaxFrameNumber) {
        pushGlobalErrorf("Frame %lld:  Invalid frame number.", number);
        pushGlobalErrorf("Unable to read frame.");
        clearGlobIds(set);
        return;
      }
      record = newReadRecord(static_cast<std::uint32_t>(number));
      record->read(is);
    }
    if (++recordsRead % kCancelInterval == 0 && checkCanceled()) {
      clearGlobIds(set);
      return;
    }
    if (is.fail() || newestIsError()) pushGlobalErrorf("Unable to read frame.");
    if (!newestIsError()) records.insertUnique(std::move(record));
    if (newestIsError()) {
      clearGlobIds(set);
      return;
    }
  }
}

void readGlobIdFile(BhGlobIdSet& set, const char* path) {
  if (!BtCheckReadable(path, &globalErrorChain)) return;
  // A large buffer keeps the reads from the file few and the batches of
  // records read ahead long; declared first so that it outlives the stream.
  const auto buffer = std::make_unique<char[]>(kReadBufferSize);
  BtCompIFStream stream;
  stream.rdbuf()->pubsetbuf(buffer.get(), kReadBufferSize);
  stream.open(path, &globalErrorChain);
  if (stream.fail()) return;
  readGlobIds(set, stream);
  if (newestIsError()) pushGlobalErrorf("Unable to read \"%s\".", path);
}

void writeGlobIds(const BhGlobIdSet& set, std::ostream& os) {
  for (const BhGIDFrameCam* record : set) {
    if (record->hasPositiveId()) record->write(os);
  }
}

void writeGlobIdFile(const BhGlobIdSet& set, const char* path) {
  if (!BtCheckWritable(path, &globalErrorChain)) return;
  BtCompOFStream stream(path, &globalErrorChain, std::ios_base::out | std::ios_base::trunc);
  if (stream.fail()) {
    pushGlobalErrorf("Unable to create \"%s\".", path);
    return;
  }
  writeGlobIds(set, stream);
  // Only a file written without an error replaces the target.
  if (newestIsError()) {
    stream.discard();
  } else {
    stream.close();
  }
  if (stream.fail() || newestIsError()) pushGlobalErrorf("Unable to save \"%s\".", path);
}

void readGlobIdFrame(std::istream& is, std::uint32_t frame, BtDArray<BhGIDFrameCam*>& table) {
  bool found = false;
  for (;;) {
    long long number = 0;
    if (!(is >> number)) return;
    if (number != signedFrame(frame)) {
      // The records of one frame are consecutive.
      if (found) return;
      skipLine(is);
      skipLine(is);
      if (newestIsError()) {
        pushGlobalErrorf("Unable to read frame/camera data.");
        return;
      }
      continue;
    }
    std::unique_ptr<BhGIDFrameCam> record = newReadRecord(frame);
    record->read(is);
    if (is.fail()) {
      pushGlobalErrorf("Unable to read frame.");
      return;
    }
    if (record->camera < 1 || record->camera > kBhGidMaxCameraNumber) {
      pushGlobalErrorf("Invalid camera id (%d)", record->camera);
      return;
    }
    if (newestIsError()) {
      pushGlobalErrorf("Unable to read frame.");
      return;
    }
    if (table.count() < record->camera) table.setSize(record->camera);  // new slots null
    BhGIDFrameCam*& slot = table[record->camera - 1];
    if (slot != nullptr) {
      pushGlobalErrorf("Duplicate data for camera %d, frame %d.", record->camera, signedFrame(frame));
      return;
    }
    slot = record.release();
    found = true;
  }
}

void readGlobIdFrameFile(const char* path, std::uint32_t frame, BtDArray<BhGIDFrameCam*>& table) {
  if (!BtCheckReadable(path, &globalErrorChain)) return;
  BtIFStream stream(path, &globalErrorChain);
  if (!stream.is_open()) {
    pushGlobalErrorf("Unable to open \"%s\".", path);
    return;
  }
  readGlobIdFrame(stream, frame, table);
  if (newestIsError()) pushGlobalErrorf("Unable to read \"%s\".", path);
}

void scanGlobIdStream(std::istream& is, BhGidScanSummary& summary) {
  summary = BhGidScanSummary{};
  for (;;) {
    long long number = 0;
    if (!(is >> number)) return;
    const auto frame = static_cast<std::uint32_t>(number);
    if (summary.firstFrame == 0) summary.firstFrame = frame;
    if (frame != summary.lastFrame) ++summary.frameCount;
    summary.lastFrame = frame;
    int camera = 0;
    if (!(is >> camera)) return;
    summary.maxCamera = std::max(summary.maxCamera, camera);
    skipLine(is);
    skipLine(is);
  }
}

void countGidFramesAndCameras(std::istream& is, std::uint32_t* frames, std::uint32_t* maxCamera) {
  BhGidScanSummary summary;
  scanGlobIdStream(is, summary);
  if (frames != nullptr) *frames = summary.frameCount;
  if (maxCamera != nullptr) *maxCamera = static_cast<std::uint32_t>(summary.maxCamera);
}

void countGidFramesAndCameras(const char* path, BhGidScanSummary& summary) {
  summary = BhGidScanSummary{};
  if (!BtCheckReadable(path, &globalErrorChain)) return;
  BtIFStream stream(path, &globalErrorChain);
  if (!stream.is_open()) {
    pushGlobalErrorf("Unable to open \"%s\".", path);
    return;
  }
  scanGlobIdStream(stream, summary);
}

void countGidFramesAndCameras(const char* path, std::uint32_t* frames, std::uint32_t* maxCamera) {
  BhGidScanSummary summary;
  countGidFramesAndCameras(path, summary);
  if (newestIsError()) return;
  if (frames != nullptr) *frames = summary.frameCount;
  if (maxCamera != nullptr) *maxCamera = static_cast<std::uint32_t>(summary.maxCamera);
}
