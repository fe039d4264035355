// Glob ids: which marker each glob of the raw camera data is.
//
// Model
//   BhGIDFrameCam  {frame u32, camera i32 (1-based), flag u8, globIds}: the
//                  ids of one camera in one frame; entry p is the id of the
//                  camera's glob number p in raw-data order (0 or negative:
//                  no marker). flag is 1 while a reader has created the
//                  record and not yet read its id line; 0 otherwise (copies
//                  and records made by addGidRecord included).
//   Glob-id set    BhGlobIdSet = BtDArray<BhGIDFrameCam*>: owns its records
//                  (release them with clearGlobIds before the set goes away)
//                  and holds no null entries. Inserting operations keep it
//                  sorted by (frame, camera), both compared as signed 32-bit
//                  integers; the reader also keeps every pair unique.
//   Camera table   BtDArray<BhGIDFrameCam*> indexed by camera - 1, null where
//                  a camera has no record (readGlobIdFrame; owns its records,
//                  released with clearGidCameraTable).
//
// File form (text, no header, read and written through the compressed file
// streams so that ".gz" and ".Z" names work); two lines per record, records
// in set order:
//   line 1  "  " frame (%3d) " " camera (%3d) (the reader takes two integers
//           and skips the rest of the line)
//   line 2  fixed fields when every id lies in 0..999: each id right-aligned
//           in exactly 3 characters, no separator ("  1 54128" is 1, 54, 128;
//           no ids: an empty line); otherwise the free form: "!" and the ids
//           separated by one blank ("!1200 7 0").
//   Records without an id above 0 are not written.
//
// Reading: messages go to globalErrorChain; callers start with a chain whose
// newest message is not an error and judge the read by the newest message
// afterwards. A failed or cancelled read (checkCanceled every 50 records)
// leaves the set empty. Frame numbers must lie in 1..kBhGidMaxFrameNumber and
// camera numbers in 1..kBhGidMaxCameraNumber (they index the caller's
// tables); free-form ids must fit 16 bits; a line that is not a number where
// a record must begin is an error.
#ifndef NADLET_FORMATS_CAPTURE_BH_GLOB_ID_H
#define NADLET_FORMATS_CAPTURE_BH_GLOB_ID_H

#include <cstdint>
#include <iosfwd>
#include <memory>

#include "toolkit/core/bt_array.h"

class BtDoubleLinkedList;

constexpr int kBhGidMaxFrameNumber = 10000000;
constexpr int kBhGidMaxCameraNumber = 65535;
// Longest id line of the fixed form that the reader accepts.
constexpr int kBhGidMaxLineLength = 29999;

struct BhGIDFrameCam {
  std::uint32_t frame = 0;
  std::int32_t camera = -1;
  std::uint8_t flag = 0;
  BtDArray<short> globIds;

  // Some id is greater than 0.
  bool hasPositiveId() const;
  // Position of the first entry equal to id; index is written only when
  // given and found.
  bool findGlobId(int id, int* index = nullptr) const;
  // The largest id, starting from 0.
  int maxGlobId() const;
  // The record's two lines (fixed or free form).
  void write(std::ostream& os) const;
  // The rest of a record whose frame number is already stored: the camera
  // number, the rest of line 1 and the id line. Messages on failure:
  //   "Frame %d:  Error reading camera ID."   "Frame %d:  Invalid camera ID."
  //   "Read Error."   "Frame %d, Camera %d:  Error reading glob ids."
  //   the line-length message and "Frame %d, Camera %d: Invalid data file
  //   formatting."   "Invalid glob id."
  void read(std::istream& is);
  // The ids of a list whose entries point to ints, in order, narrowed to
  // 16 bits.
  void setGlobIds(const BtDoubleLinkedList& list);
};

using BhGlobIdSet = BtDArray<BhGIDFrameCam*>;

// --- Queries (none changes the set) -------------------------------------------
// The first record of that frame and camera, or null.
BhGIDFrameCam* findGidRecord(const BhGlobIdSet& set, std::uint32_t frame, int camera);
bool hasGidFrame(const BhGlobIdSet& set, int frame);
// Appends the records of a frame, in set order, to list (each entry's data is
// the record; the records stay owned by the set).
void gidRecordsOfFrame(const BhGlobIdSet& set, std::uint32_t frame, BtDoubleLinkedList& list);
// The flag of the first flagged record, or 0.
std::uint8_t anyGidRecordFlagged(const BhGlobIdSet& set);
void clearGidRecordFlags(BhGlobIdSet& set);
// The first non-null record with an id above 0 (sets and camera tables).
bool anyPositiveGlobId(const BtDArray<BhGIDFrameCam*>& table);
BhGIDFrameCam* firstRecordWithPositiveId(const BtDArray<BhGIDFrameCam*>& table);
// The largest id of all records, starting from 0.
int maxGlobId(const BhGlobIdSet& set);
int maxGlobIdOfCameraTable(const BtDArray<BhGIDFrameCam*>& table);
// The largest camera and frame numbers (signed), starting from 0.
int maxGidCamera(const BhGlobIdSet& set);
int maxGidFrame(const BhGlobIdSet& set);
// Same records index by index: frame, camera and ids (flags not compared).
bool equalGlobIds(const BhGlobIdSet& a, const BhGlobIdSet& b);

// --- Changes ---------------------------------------------------------------
// Deletes every record, last first; the set is left empty.
void clearGlobIds(BhGlobIdSet& set);
// dest becomes deep copies (flag 0) of src's records, in order. dest and src
// are different sets.
void copyGlobIds(BhGlobIdSet& dest, const BhGlobIdSet& src);
BhGlobIdSet cloneGlobIds(const BhGlobIdSet& src);
// Takes the record and inserts it in order, after records of equal (frame,
// camera).
void insertGidRecordSorted(BhGlobIdSet& set, std::unique_ptr<BhGIDFrameCam> record);
// The reader's insertion: appends when the record sorts after the last one,
// else inserts in order; an existing (frame, camera) pushes "Frame %d, camera
// %d is duplicated." and the record is dropped. True when inserted.
bool insertGidRecordUnique(BhGlobIdSet& set, std::unique_ptr<BhGIDFrameCam> record);
// A new record (flag 0) with count ids all 0, inserted in order.
BhGIDFrameCam* addGidRecord(BhGlobIdSet& set, std::uint32_t frame, int camera, int count);
BhGIDFrameCam* addGidRecordCopy(BhGlobIdSet& set, const BhGIDFrameCam& record);
void addGlobIdCopies(BhGlobIdSet& set, const BhGlobIdSet& other);
// Moves every record of other into set (in order) and empties other; nothing
// when other is set or empty.
void moveGlobIds(BhGlobIdSet& set, BhGlobIdSet& other);
// Deletes the records of a camera table and empties it.
void clearGidCameraTable(BtDArray<BhGIDFrameCam*>& table);
// For every id g > 0 of the table's records: positions[g - 1][k] = the glob's
// position and cameras[g - 1][k] = its camera, k counting the occurrences of
// g in counters[g - 1]. Ids above the number of counters are skipped, and so
// are occurrences beyond the capacity the caller gave (they are still
// counted).
void invertGlobIds(BtDArray<BtDArray<std::uint32_t>>& positions,
                   BtDArray<BtDArray<std::uint32_t>>& cameras, BtDArray<std::uint32_t>& counters,
                   const BtDArray<BhGIDFrameCam*>& table);

// --- Files and streams (messages on globalErrorChain) ------------------------
void readGlobIds(BhGlobIdSet& set, std::istream& is);
// BtCheckReadable, then readGlobIds through a BtCompIFStream; "Unable to read
// \"%s\"." after a failed read. The set is untouched when the file does not
// open.
void readGlobIdFile(BhGlobIdSet& set, const char* path);
void writeGlobIds(const BhGlobIdSet& set, std::ostream& os);
// BtCheckWritable, then writeGlobIds through a BtCompOFStream, saved whole
// (a failed save leaves a previous file as it was): "Unable to create
// \"%s\"." when it does not open, "Unable to save \"%s\"." when writing or
// closing failed.
void writeGlobIdFile(const BhGlobIdSet& set, const char* path);
// Reads only the records of one frame into a camera table ("Unable to read
// frame.", "Invalid camera id (%d)", "Duplicate data for camera %d, frame
// %d.", "Unable to read frame/camera data.").
void readGlobIdFrame(std::istream& is, std::uint32_t frame, BtDArray<BhGIDFrameCam*>& table);
void readGlobIdFrameFile(const char* path, std::uint32_t frame, BtDArray<BhGIDFrameCam*>& table);

// What a quick scan of a glob id stream finds; frames are counted as runs of
// equal frame numbers.
struct BhGidScanSummary {
  std::uint32_t frameCount = 0;
  std::int32_t maxCamera = 0;
  std::uint32_t firstFrame = 0;
  std::uint32_t lastFrame = 0;
};
void scanGlobIdStream(std::istream& is, BhGidScanSummary& summary);
void countGidFramesAndCameras(std::istream& is, std::uint32_t* frames, std::uint32_t* maxCamera);
// The scan of a file ("Unable to open \"%s\"." when it does not open).
void countGidFramesAndCameras(const char* path, BhGidScanSummary& summary);
// The same, writing the results only when the newest message is not an
// error afterwards.
void countGidFramesAndCameras(const char* path, std::uint32_t* frames, std::uint32_t* maxCamera);

#endif  // NADLET_FORMATS_CAPTURE_BH_GLOB_ID_H
