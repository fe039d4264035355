// Frame-by-frame reading of a raw camera data file (bh_raw_data.h), in
// either form: sequentially, or by frame number through an index of the
// stream position of every frame; and the forward search for one frame.
//
// The reader parses with the frame header and camera readers of BhRDFrame,
// so a frame read here equals the frame the whole-file reader
// (BhRawData::read) holds for the same number, and a file it indexes is a file
// the whole-file reader accepts.
//
// RawDataRandomReader
//   input          the stream read from: the caller's, or the owned one
//   ownedStream    the BtCompIFStream a reader built from a path opened; null
//                  for a reader over a caller's stream or a path that did not
//                  open
//   binary         the file is in the binary form
//   frameCount     frames declared by the file header (0 until the header has
//                  been read, and for a declared count below 1)
//   cameraCount    cameras declared by the file header
//   timecode, noTimecode
//                  the timecode of the current frame header (noTimecode 1:
//                  none)
//   framesRead     frames read (or skipped) completely since the start or the
//                  last seek; a seek to frame n sets it to n - 1
//   currentFrame   the frame number of the current frame header
//   positions      entry n - 1 is the stream position of the header of frame
//                  n; an entry whose offset is 0 means the file holds no frame
//                  n (offset 0 is the first count, never a frame)
//
// Use
//   Construct (the file header and counts are read at once), then either
//   - read in file order: readNextFrame, or readFrameHeader followed by
//     readFrameData or skipFrameData, while framesRead < frameCount; or
//   - buildFrameIndex once, then seekRawDataFrame in any order.
//   Stream positions are taken and restored on the owned stream, so indexing
//   and seeking need a reader built from the path of an uncompressed file; a
//   reader over a caller's stream, or over a compressed file (read through a
//   pipe), reads in file order only.
//
// Messages go to globalErrorChain; a step succeeded when its newest message
// is not an error afterwards. The counters do not advance over a frame that
// failed. Every frame number read is checked (1..kBhRawMaxFrameNumber, as
// the whole-file reader) before it can drive the index.
#ifndef NADLET_FORMATS_CAPTURE_BH_RAW_DATA_RANDOM_H
#define NADLET_FORMATS_CAPTURE_BH_RAW_DATA_RANDOM_H

#include <cstdint>
#include <ios>
#include <iosfwd>
#include <memory>

#include "formats/capture/bh_raw_data.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_timecode.h"

class BtCompIFStream;

// The value readFrameHeader stores for a frame without timecode.
constexpr std::uint32_t kBhRawNoTimecode = 0xFFFFFFFFu;

class RawDataRandomReader {
 public:
  // A reader over the caller's stream (not owned, must outlive the reader);
  // reads the file header at once.
  explicit RawDataRandomReader(std::istream& input);
  // Opens the file (compressed variants included) and reads its header. When
  // it does not open, the open's messages are followed by "Unable to open raw
  // data file \"%s\"." and the reader has no stream: frameCount is 0 and
  // every read pushes "No raw data file is open.".
  explicit RawDataRandomReader(const char* path);
  ~RawDataRandomReader();
  RawDataRandomReader(const RawDataRandomReader&) = delete;
  RawDataRandomReader& operator=(const RawDataRandomReader&) = delete;

  bool hasStream() const { return input_ != nullptr; }
  bool isBinary() const { return binary_; }
  std::uint32_t frameCount() const { return frameCount_; }
  std::uint32_t cameraCount() const { return cameraCount_; }
  std::int32_t framesRead() const { return framesRead_; }
  std::int32_t currentFrame() const { return currentFrame_; }
  bool hasTimecode() const { return noTimecode_ == 0; }
  BtPackedTimecode timecode() const { return timecode_; }
  const BtDArray<std::streampos>& positions() const { return positions_; }

  // Reads the next frame header and returns its number; 0 when it failed
  // (the header reader's messages, "Invalid frame number." for a number
  // outside 1..kBhRawMaxFrameNumber). timecodeOut, when given, receives the
  // packed timecode, or kBhRawNoTimecode for a header without one.
  int readFrameHeader(std::uint32_t* timecodeOut = nullptr);
  // Reads the cameras of the current frame into frame, which also takes the
  // current frame number and timecode (or none). On failure the reader's
  // messages are followed by "Unable to read frame %d" (no full stop);
  // "No raw data frame header has been read." when no header waits for its
  // data.
  void readFrameData(BhRDFrame& frame);
  // readFrameHeader into frame, then readFrameData.
  void readNextFrame(BhRDFrame& frame);
  // Passes over the cameras of the current frame without keeping them and
  // counts the frame as read. Text numbers are consumed by the grammar of the
  // camera reader, so a skip ends where a read would. Messages: "Unable to
  // read number of globs." (after "Frame %d, camera %d: invalid number of
  // globs %d." for a negative count), "Unable to read glob data.", then
  // "Unable to read camera data.".
  void skipFrameData();

 private:
  friend void buildFrameIndex(RawDataRandomReader& reader);
  friend bool seekRawDataFrame(RawDataRandomReader& reader, int n, BhRDFrame& frame);

  void init(std::istream& input);
  // The frame header into frame; on success the reader's current frame and
  // timecode follow it.
  void readHeaderInto(BhRDFrame& frame);
  // Pushes "No raw data file is open." when the reader has none.
  bool checkStream() const;
  // Pushes why the frames cannot be indexed here, if they cannot.
  bool checkSeekable() const;
  // Puts the stream at pos after any earlier failure.
  bool moveTo(std::streampos pos);
  bool skipCameraText(int camera);
  bool skipCameraBinary();

  std::istream* input_ = nullptr;
  std::unique_ptr<BtCompIFStream> ownedStream_;
  bool binary_ = false;
  std::uint32_t frameCount_ = 0;
  BtPackedTimecode timecode_ = 0;
  std::uint8_t noTimecode_ = 1;
  std::uint32_t cameraCount_ = 0;
  std::int32_t framesRead_ = 0;
  std::int32_t currentFrame_ = 0;
  BtDArray<std::streampos> positions_;
  // The position of the first frame header (-1 when it is not known).
  std::streampos firstFrame_ = -1;
  bool indexed_ = false;
  bool headerPending_ = false;  // a header was read and its cameras were not
};

// Records the stream position of every frame: reads the whole file from its
// first frame (as the whole-file reader does), then returns the stream to
// the first frame with framesRead 0. With no frames declared the index is
// empty. Messages: "No raw data file is open.", "Cannot index raw data
// frames of a stream the reader did not open.", "Cannot index raw data frames
// of a compressed file.", "Unable to seek to the first raw data frame.",
// "Unable to take the stream position of raw data frame %d.", "Duplicate
// frame number.", the read messages, "Canceled." (polled every 50 frames); on
// any failure the previous index is kept.
void buildFrameIndex(RawDataRandomReader& reader);

// Reads frame n through the index into frame; true on success. Failures:
// "The raw data frames have not been indexed." (no buildFrameIndex yet);
// "Frame %d does not exist." for n outside 1..the highest frame number;
// false without a message when the file holds no frame n (a gap in the
// numbering); "Unable to seek to raw data frame %d." and "Frame %d was not
// found at its indexed position." when the stream no longer matches the
// index; the read messages. On false the frame is left empty (number 0, no
// timecode, no cameras).
bool seekRawDataFrame(RawDataRandomReader& reader, int n, BhRDFrame& frame);

// Reads the stream from its start in file order until frame n and leaves it
// in frame. Frames may stand in any order, so the search goes on to the end
// of the declared frames; when it finds no frame n it pushes "Frame %d does
// not exist.". Read failures leave their messages. On failure the frame is
// left empty.
void readRawDataFrame(std::istream& input, int n, BhRDFrame& frame);
// readRawDataFrame over the file (compressed variants included): "Unable to
// open raw data file \"%s\"." when it does not open, "Unable to read raw data
// file \"%s\"." after a failed read.
void readRawDataFrameFile(const char* path, int n, BhRDFrame& frame);

#endif  // NADLET_FORMATS_CAPTURE_BH_RAW_DATA_RANDOM_H
