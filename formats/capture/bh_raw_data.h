// Raw camera data: the 2-D blobs ("globs") every camera saw in every frame.
//
// Model
//   BhRDGlob    {pixels i32, x f32, y f32}: one blob, its pixel count and its
//               centroid in image space. Kept by value in a BtDArray.
//   BhRDCamera  {camera u32 (1-based), globs}: the globs of one camera in
//               file order. Glob id records (bh_glob_id.h) name globs by their
//               position in this list, so readers never reorder it.
//   BhRDFrame   {frame u32 (1-based), timecode (BtPackedTimecode, valid only
//               when noTimecode is 0), noTimecode u8, cameras}: owns one
//               BhRDCamera per position (position k - 1 holds camera k; a
//               position may be null in frames built by hand).
//   BhRawData   {frames, frameCount, cameraCount, mode}: slot i of `frames`
//               holds frame number i + 1 or null; the set owns its frames.
//               frameCount and cameraCount are the counts of the file header;
//               mode is the form last read (1 text, 2 binary) and chooses the
//               form of write(ostream&) and writeFile.
//
// Text form (no header; numbers are whitespace-separated tokens):
//   line 1      number of cameras
//   line 2      number of frames
//   per frame   the frame number, then " " and the timecode text without rate
//               ("hh:mm:ss:ff") when the frame has one; the rest of this line
//               is taken as the timecode;
//   per camera  its glob count on a line of its own, then one line per glob:
//               pixel count, blank, x, blank, y, x and y in fixed notation
//               with 4 decimals left-aligned in 8 characters ("3.0000  ").
//   A frame without cameras is followed by one empty line.
//
// Binary form (little-endian):
//   "Kel Raw Data File Binary\n", "v1.00\n", header length u8 (6; a reader
//   needs more than 5 and ignores bytes after the sixth), cameras u16,
//   frames u32; per frame: header length F u8 (4, or 9 with a timecode),
//   frame number i32, [timecode length T u8 (4; 0 = none), hour, minute,
//   second, frame u8]; per camera: glob count u16, then x u16 and y u16 per
//   glob in units of 1/128 pixel (the pixel count is not stored and reads
//   back as 1). Writing rounds to the nearest unit and clamps to 0..65535, so
//   the form holds coordinates in [0, 512).
//   A file whose first byte is 'K' (the magic's first character) is binary.
//
// Contract of the readers
//   - Messages go to globalErrorChain; the caller starts with a chain whose
//     newest message is not an error and judges the read by whether the
//     newest message is an error afterwards.
//   - A failed or cancelled read leaves the set empty (cleared), never partly
//     filled. A successful read holds every declared frame, with the table
//     sized to the highest frame number.
//   - Every number that drives an allocation or an index is checked first:
//     frame numbers lie in 1..kBhRawMaxFrameNumber, camera counts in
//     0..kBhRawMaxCameraCount, glob counts are not negative (and storage grows
//     with the globs actually read), binary frame headers hold the bytes their
//     fields need and timecodes are valid.
//   - Reading asks checkCanceled every 50 frames; a cancel is a failure.
//
// Contract of the writers: they write what the set holds (the frame count
// written is the number of frames held) and check the data first, so that a
// file they write reads back: a frame whose camera count
// differs from cameraCount, or (binary) a count above 65535, is refused with
// an error before anything is written. writeFile checks the stream after the
// last write and the close.
#ifndef NADLET_FORMATS_CAPTURE_BH_RAW_DATA_H
#define NADLET_FORMATS_CAPTURE_BH_RAW_DATA_H

#include <cstdint>
#include <iosfwd>

#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_timecode.h"

class BtDoubleLinkedList;

// The id text of the binary form ("Kel Raw Data File" + " Binary") and its
// version.
extern const char* const kBhRawDataMagic;
constexpr float kBhRawDataVersion = 1.0f;

// File forms, as kept in BhRawData::mode.
constexpr int kBhRawText = 1;
constexpr int kBhRawBinary = 2;

// Limits of the values read from a file.
constexpr int kBhRawMaxFrameNumber = 10000000;
constexpr int kBhRawMaxCameraCount = 65535;
// Largest glob or camera count the binary form can hold.
constexpr int kBhRawMaxBinaryCount = 65535;

struct BhRDGlob {
  std::int32_t pixels = 0;
  float x = 0.0f;
  float y = 0.0f;

  // Equal pixel counts and coordinates (NaN equals nothing).
  bool operator==(const BhRDGlob& other) const {
    return pixels == other.pixels && x == other.x && y == other.y;
  }
  // "pixels x y" with x and y as "%-8.4f", no line end.
  void writeText(std::ostream& os) const;
};

struct BhRDCamera {
  std::uint32_t camera = 0;
  BtDArray<BhRDGlob> globs;

  BhRDCamera() = default;
  explicit BhRDCamera(std::uint32_t number) : camera(number) {}

  int globCount() const { return globs.count(); }
  void assignGlobs(const BhRDCamera& other) { globs = other.globs; }
  void clearGlobs() { globs.clear(); }
  // The globs of a list whose entries point to BhRDGlob values, in order.
  void setGlobs(const BtDoubleLinkedList& list);
  // Sorts the globs by ascending y (not stable). This breaks the link to glob
  // id records, which name globs by position.
  void sortGlobs();
  // The glob count's low 16 bits, then x and y of every glob in 1/128 units.
  // BhRawData::writeBinary refuses counts above 65535 before calling this.
  void writeBinary(std::ostream& os) const;

  // Equal globs position by position; camera numbers are not compared.
  bool operator==(const BhRDCamera& other) const { return globs == other.globs; }
};

struct BhRDFrame {
  std::uint32_t frame = 0;
  BtPackedTimecode timecode = 0;
  std::uint8_t noTimecode = 1;
  BtDArray<BhRDCamera*> cameras;  // owned

  BhRDFrame() = default;
  // Frame number, timecode and deep copies of the cameras.
  BhRDFrame(const BhRDFrame& other);
  BhRDFrame& operator=(const BhRDFrame& other);
  ~BhRDFrame();

  bool hasTimecode() const { return noTimecode == 0; }
  int cameraCount() const { return cameras.count(); }
  BhRDCamera* camera(int position) const { return cameras[position]; }

  // Deletes every camera and empties the array.
  void clearCameras();
  // Deletes the cameras at positions n and above and resizes to n; new
  // positions are null.
  void setCameraCount(int n);
  // Sum of the cameras' glob counts.
  int globCount() const;

  // Equal camera counts and timecode flags, equal timecodes when present and
  // equal cameras position by position; frame numbers are not compared.
  bool operator==(const BhRDFrame& other) const;

  // --- Pieces of the file forms (messages on globalErrorChain) -------------
  // The text frame line: the frame number, then the rest of the line as the
  // timecode ("Unable to read frame number.", "Unable to read timecode.";
  // the warning "Unable to convert \"%s\" to timecode." when the rest is no
  // timecode, which leaves the frame without one).
  void readTextHeader(std::istream& is);
  // cameraCount cameras of the text form into positions 0.. (replacing the
  // frame's cameras). On failure the frame holds no cameras, the messages
  // name the camera and the stream's failbit is set.
  void readTextCameras(std::istream& is, int cameraCount);
  // The binary frame header ("Unable to read frame number." when it ends
  // early; "Invalid frame header size %d." when it is too short for a frame
  // number; "Invalid timecode for frame %d" for a timecode length below 4,
  // timecode bytes beyond the header or a timecode out of range).
  void readBinaryHeader(std::istream& is);
  // cameraCount cameras of the binary form; failures as readTextCameras.
  void readBinaryCameras(std::istream& is, int cameraCount);

  // The frame line with its line end.
  void writeTextHeader(std::ostream& os) const;
  // Each camera as its glob count and one line per glob, cameras separated by
  // line ends (no line end after the last); a null camera is written as 0.
  void writeTextCameras(std::ostream& os) const;
  // F = 4 and the frame number, or F = 9 with the timecode bytes.
  void writeBinaryHeader(std::ostream& os) const;
  // Every camera in binary (a null camera as 0 globs).
  void writeBinaryCameras(std::ostream& os) const;
};

// A new empty frame: number 0, no timecode, no cameras.
BhRDFrame* newRawFrame();
// Deletes the frame (and its cameras) and nulls the pointer.
void deleteRawFrame(BhRDFrame*& frame);
// A new deep copy of a frame.
BhRDFrame* copyRawFrame(const BhRDFrame& frame);

// Quicksort of positions lo..hi (inclusive) by y: order 0 ascending, order 1
// descending. Nothing when hi is negative, lo is not below the count or hi is
// not above lo. Not stable.
void sortGlobsByY(BtDArray<BhRDGlob>& globs, int order, int lo, int hi);

class BhRawData {
 public:
  BtDArray<BhRDFrame*> frames;  // owned; slot i holds frame i + 1 or null
  std::int32_t frameCount = 0;
  std::int32_t cameraCount = 0;
  std::int32_t mode = kBhRawText;

  BhRawData() = default;
  BhRawData(const BhRawData& other);  // deep copy (copyFrom)
  BhRawData& operator=(const BhRawData& other);
  ~BhRawData();

  // --- Reading (messages on globalErrorChain) --------------------------------
  // Opens the file through BtCompIFStream (compressed variants included) and
  // reads it with readStream; a failed read adds "Unable to read raw data
  // file \"%s\".". When the file does not open the set is left as it was.
  void read(const char* path);
  // Picks the form by the first byte, sets mode to it and reads.
  void readStream(std::istream& is);
  // readBinary when form is 2, else readText; mode unchanged.
  void readAs(std::istream& is, int form);
  void readText(std::istream& is);
  void readBinary(std::istream& is);

  // --- Writing -------------------------------------------------------------
  // 1 text, 2 binary, any other form writes nothing.
  void write(std::ostream& os, int form) const;
  void write(std::ostream& os) const { write(os, mode); }
  void writeText(std::ostream& os) const;
  void writeBinary(std::ostream& os) const;
  // Saves the file whole in the set's mode through BtCompOFStream (a failed
  // save leaves a previous file as it was). Messages: "Unable to open
  // \"%s\"." when it cannot be created, "Unable to write raw data file
  // \"%s\"." when writing or closing failed.
  void writeFile(const char* path) const;

  // --- The set ---------------------------------------------------------------
  // Deletes every frame, empties the table, zeroes frameCount and
  // cameraCount; mode stays.
  void clear();
  // clear, then the counts, mode, table size and deep copies of the frames.
  void copyFrom(const BhRawData& other);
  int heldFrameCount() const;
  BhRDFrame* frameAt(int number) const;  // null when not held or out of range

  // Number of the first held frame; 0 when the set holds none.
  int firstFrameNumber() const;
  // The nearest held frame number below n; 0 when n is the first frame's
  // number, n - 1 is below 1 or there is none.
  int previousFrameNumber(int n) const;
  // The nearest held frame number above n; 0 when n is the number of the
  // frame in the last slot, n + 1 exceeds the table or there is none.
  int nextFrameNumber(int n) const;

  // Stores a copy of the frame at its number (growing the table with null
  // slots), replacing and deleting a frame held there. frameCount counts new
  // numbers only; cameraCount becomes the frame's camera count when the set
  // had no frames. A frame number outside 1..kBhRawMaxFrameNumber is refused
  // with "Invalid frame number.".
  void addFrame(const BhRDFrame& frame);
  // Assigns the frame to the held frame of the same number; "Frame %d does
  // not exist." when there is none.
  void assignFrame(const BhRDFrame& frame);
  // Appends other's frames after this set's last frame, renumbered by the
  // last frame's number; "Cannot append raw data with differing number of
  // cameras." when both hold frames with different camera counts.
  void append(const BhRawData& other);
  // Every held frame gets n new empty cameras after its own; cameraCount + n.
  void addCameras(int n);

  // Equal table sizes, the same slots held and equal frames slot by slot;
  // the counts and mode are not compared.
  bool operator==(const BhRawData& other) const;
  bool operator!=(const BhRawData& other) const { return !(*this == other); }

 private:
  // Stores a read frame; false (with the messages) on a bad or duplicate
  // number. highest is the highest frame number stored so far.
  bool storeReadFrame(BhRDFrame* frame, int& highest, bool reportLastFrame);
  // Checks that the set can be written in a form; pushes the reason when not.
  bool checkWritable(bool binary) const;
};

// --- Header pieces -------------------------------------------------------------
// True when the next byte is the magic's first character (the byte stays).
bool isBinaryRawStream(std::istream& is);
// BtCheckReadable, then the first byte of the file (compressed variants
// included); "Unable to open raw data file \"%s\"." when it does not open.
bool isBinaryRawFile(const char* path);
// Checks the magic line and the version line of the binary form. Messages:
// "Invalid datafile header id.", "Unable to read datafile version number.",
// "Unsupported datafile version %.2f.  Application uses version %.2f." (this
// one also sets badbit).
bool checkRawBinaryHeader(std::istream& is);
// The text form has no header: always true.
bool checkRawTextHeader(std::istream& is);
// The counts of the text form, cameras then frames. False, with
// "Unable to read number of cameras." (after "Invalid number of cameras %d."
// for a count outside 0..kBhRawMaxCameraCount, which also sets failbit) or
// "Unable to read number of frames.", when they cannot be read (the counts
// then hold what was read, 0 for a count not read). The frame count is
// returned as read (a count below 1 means no frames).
bool readRawTextCounts(std::istream& is, std::int32_t& cameraCount, std::int32_t& frameCount);
// The header block of the binary form: its length byte (more than 5) and
// that many bytes, cameras u16 at byte 0 and frames u32 at byte 2 (taken as
// i32, so a count of 2^31 or more reads as no frames). False, with "Unable to
// read header information." or "Invalid header size.", when it cannot be read;
// the counts are then unchanged.
bool readRawBinaryCounts(std::istream& is, std::int32_t& cameraCount, std::int32_t& frameCount);
// "cameraCount\nframeCount\n".
void writeRawTextCounts(std::ostream& os, int cameraCount, int frameCount);
// The magic line and the version line.
void writeRawBinaryMagic(std::ostream& os);
// Header length 6, cameras (low 16 bits), frames (u32).
void writeRawBinaryCounts(std::ostream& os, int cameraCount, int frameCount);

#endif  // NADLET_FORMATS_CAPTURE_BH_RAW_DATA_H
