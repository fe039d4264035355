/*
 * Reads raw capture files one frame at a time, in text or binary form, either in file order or by
 * frame number. Each frame is taken in two steps: the header step stores number and timecode in
 * the reader, and the data step or the skip uses them up, with headerPending_ keeping the two in
 * order. Random access first needs a full pass that records where each header starts; a seek then
 * repeats the same two steps from a recorded position. Failure is judged by the newest entry of
 * globalErrorChain, so an error that is already newest when a call starts counts against that
 * call.
 */
#include "formats/capture/bh_raw_data_random.h"

#include <algorithm>
#include <istream>

#include "toolkit/core/bt_comp_stream.h"
#include "toolkit/core/error_chain.h"

namespace {

constexpr int kIndexStep = 500;      // index growth unit, as the frame table's
constexpr int kCancelInterval = 50;  // frames between cancel polls

bool newestIsError() { return globalErrorChain.newestIsError(); }

// Number 0, no timecode, no cameras: what a failed fetch leaves.
void emptyFrame(BhRDFrame& frame) { frame = BhRDFrame(); }

bool isMissing(const std::streampos& position) { return std::streamoff(position) == 0; }

// Grows the index so that it holds frame number `number` (already checked
// against kBhRawMaxFrameNumber): whole steps, at least doubling, so that
// indexing costs no reallocation per frame. The new entries are zero bytes,
// which is a position of offset 0: no frame.
void growIndexTo(BtDArray<std::streampos>& index, int number) {
  if (index.count() >= number) return;
  // Rounds up to whole steps: number 1 gives 1 step and 500 entries, number 501 gives 2 steps and
  // 1000. With 1000 entries and number 1001 the steps ask for 1500, but doubling gives 2000 unless
  // kBhRawMaxFrameNumber is lower.
  const int steps = (number + kIndexStep - 1) / kIndexStep;
  index.resize(std::max(steps * kIndexStep, std::min(2 * index.count(), kBhRawMaxFrameNumber)));
}

}  // namespace

// --- Construction -----------------------------------------------------------------

RawDataRandomReader::RawDataRandomReader(std::istream& input) { init(input); }

RawDataRandomReader::RawDataRandomReader(const char* path) {
  auto stream = std::make_unique<BtCompIFStream>();
  stream->open(path, &globalErrorChain, std::ios_base::in | std::ios_base::binary);
  if (stream->fail()) {
    pushGlobalErrorf("Unable to open raw data file \"%s\".", path != nullptr ? path : "");
    return;
  }
  // Ownership moves only after a successful open, so a failed path leaves input_ null for
  // checkStream to report. The local pointer is empty after the move, hence init gets the member.
  ownedStream_ = std::move(stream);
  init(*ownedStream_);
}

// Defined here because the header only forward-declares BtCompIFStream, and unique_ptr needs the
// complete type to delete it.
RawDataRandomReader::~RawDataRandomReader() = default;

void RawDataRandomReader::init(std::istream& input) {
  // Set before the header is checked, so a file with a bad header still has a stream but keeps a
  // frameCount_ of 0.
  input_ = &input;
  binary_ = isBinaryRawStream(input);
  if (binary_ && !checkRawBinaryHeader(input)) {
    pushGlobalErrorf("File is not a a Kel Raw Data file.");
    return;
  }
  std::int32_t cameras = 0;
  std::int32_t frames = 0;
  const bool read = binary_ ? readRawBinaryCounts(input, cameras, frames)
                            : readRawTextCounts(input, cameras, frames);
  if (!read || newestIsError()) {
    pushGlobalErrorf("Unable to read raw data statistics.");
    return;
  }
  cameraCount_ = static_cast<std::uint32_t>(cameras);
  // Clamped before the cast: a declared count of -1 would otherwise become 4294967295 frames.
  frameCount_ = frames < 1 ? 0 : static_cast<std::uint32_t>(frames);
  // Checked first: tellg on a stream at its end would set failbit.
  if (ownedStream_ != nullptr && !ownedStream_->isCompressed() && input.good()) {
    firstFrame_ = input.tellg();
  }
}

// --- Reading in file order ------------------------------------------------------

bool RawDataRandomReader::checkStream() const {
  if (input_ != nullptr) return true;
  pushGlobalErrorf("No raw data file is open.");
  return false;
}

void RawDataRandomReader::readHeaderInto(BhRDFrame& frame) {
  if (!checkStream()) return;
  // Cleared before reading, so a failed header cannot leave the previous one waiting and pair its
  // number with the wrong cameras.
  headerPending_ = false;
  if (binary_) {
    frame.readBinaryHeader(*input_);
  } else {
    frame.readTextHeader(*input_);
  }
  if (newestIsError()) return;
  // The signed cast folds huge numbers into the lower check: 4294967295 becomes -1 and gets only
  // the "Invalid frame number." message, while a positive number above the limit gets both
  // messages.
  const auto number = static_cast<std::int32_t>(frame.frame);
  if (number > kBhRawMaxFrameNumber) {
    pushGlobalErrorf("Frame %d: frame numbers above %d are not supported.", number,
                     kBhRawMaxFrameNumber);
  }
  if (number < 1 || number > kBhRawMaxFrameNumber) {
    pushGlobalErrorf("Invalid frame number.");
    return;
  }
  currentFrame_ = number;
  noTimecode_ = frame.hasTimecode() ? 0 : 1;
  timecode_ = frame.hasTimecode() ? frame.timecode : 0;
  headerPending_ = true;
}

int RawDataRandomReader::readFrameHeader(std::uint32_t* timecodeOut) {
  BhRDFrame header;
  readHeaderInto(header);
  if (newestIsError()) return 0;
  // Reached only on success; after a failure timecodeOut keeps whatever the caller had in it.
  if (timecodeOut != nullptr) *timecodeOut = hasTimecode() ? timecode_ : kBhRawNoTimecode;
  return currentFrame_;
}

void RawDataRandomReader::readFrameData(BhRDFrame& frame) {
  if (!checkStream()) return;
  if (!headerPending_) {
    pushGlobalErrorf("No raw data frame header has been read.");
    return;
  }
  // The header is used up even if the cameras then fail to read, because the stream no longer
  // stands at the start of the camera data.
  headerPending_ = false;
  // Number and timecode come from the reader, since the caller's frame need not be the object the
  // header was parsed into.
  frame.frame = static_cast<std::uint32_t>(currentFrame_);
  frame.noTimecode = noTimecode_;
  frame.timecode = timecode_;
  const int cameras = static_cast<int>(cameraCount_);
  if (binary_) {
    frame.readBinaryCameras(*input_, cameras);
  } else {
    frame.readTextCameras(*input_, cameras);
  }
  // The stream may have reached its end with the last number of a file
  // without a final line feed; only a failure counts.
  if (!input_->fail() && !newestIsError()) {
    ++framesRead_;
  } else {
    pushGlobalErrorf("Unable to read frame %d", currentFrame_);
  }
}

void RawDataRandomReader::readNextFrame(BhRDFrame& frame) {
  readHeaderInto(frame);
  // Without this return, readFrameData would add a second message about a missing header on top of
  // the real cause.
  if (newestIsError()) return;
  readFrameData(frame);
}

void RawDataRandomReader::skipFrameData() {
  if (!checkStream()) return;
  if (!headerPending_) {
    pushGlobalErrorf("No raw data frame header has been read.");
    return;
  }
  headerPending_ = false;
  for (int k = 1; k <= static_cast<int>(cameraCount_); ++k) {
    if (!(binary_ ? skipCameraBinary() : skipCameraText(k))) {
      pushGlobalErrorf("Unable to read camera data.");
      return;
    }
  }
  ++framesRead_;
}

// Stream extraction follows the number grammar of the camera reader (sign,
// digits, fraction, exponent; the longest prefix), so the skip ends where
// reading would, whatever the line layout.
bool RawDataRandomReader::skipCameraText(int camera) {
  std::istream& is = *input_;
  int count = 0;
  if (!(is >> count)) {
    pushGlobalErrorf("Unable to read number of globs.");
    return false;
  }
  if (count < 0) {
    pushGlobalErrorf("Frame %d, camera %d: invalid number of globs %d.", currentFrame_, camera,
                     count);
    pushGlobalErrorf("Unable to read number of globs.");
    // The extraction itself succeeded, so the stream would still look good; failbit stops later
    // reads from parsing on from the middle of a frame.
    is.setstate(std::ios_base::failbit);
    return false;
  }
  for (int i = 0; i < count; ++i) {
    int pixels = 0;
    float x = 0.0f;
    float y = 0.0f;
    if (!(is >> pixels >> x >> y)) {
      pushGlobalErrorf("Unable to read glob data.");
      return false;
    }
  }
  return true;
}

bool RawDataRandomReader::skipCameraBinary() {
  std::istream& is = *input_;
  unsigned char countBytes[2];
  if (!is.read(reinterpret_cast<char*>(countBytes), 2)) {
    pushGlobalErrorf("Unable to read number of globs.");
    return false;
  }
  // Low byte first: bytes 0x2C 0x01 give 44 + 256 = 300 globs, so 1200 bytes are passed over at 4
  // per glob.
  const int globs = countBytes[0] | (countBytes[1] << 8);
  const std::streamsize globBytes = 4 * static_cast<std::streamsize>(globs);
  is.ignore(globBytes);
  // ignore sets only eofbit when the data runs out, so a short block shows in gcount alone and
  // failbit is set by hand. A count of 0 ignores nothing and passes.
  if (is.gcount() != globBytes) {
    is.setstate(std::ios_base::failbit);
    pushGlobalErrorf("Unable to read glob data.");
    return false;
  }
  return true;
}

// --- Index and seek --------------------------------------------------------------

bool RawDataRandomReader::checkSeekable() const {
  if (!checkStream()) return false;
  if (ownedStream_ == nullptr) {
    pushGlobalErrorf("Cannot index raw data frames of a stream the reader did not open.");
    return false;
  }
  if (ownedStream_->isCompressed()) {
    pushGlobalErrorf("Cannot index raw data frames of a compressed file.");
    return false;
  }
  return true;
}

bool RawDataRandomReader::moveTo(std::streampos pos) {
  // seekg does nothing on a stream whose failbit is set, so earlier failures must be cleared
  // first.
  input_->clear();
  input_->seekg(pos);
  return !input_->fail();
}

void buildFrameIndex(RawDataRandomReader& reader) {
  if (!reader.checkSeekable()) return;
  // An empty index still counts as built, so a later seek reports that the frame does not exist
  // rather than that nothing was indexed.
  if (reader.frameCount_ == 0) {
    reader.positions_.clear();
    reader.indexed_ = true;
    return;
  }
  std::istream& is = *reader.input_;
  // From the first frame, whatever was read before.
  if (reader.firstFrame_ != std::streampos(-1) && !reader.moveTo(reader.firstFrame_)) {
    pushGlobalErrorf("Unable to seek to the first raw data frame.");
    return;
  }
  // The loop below runs on this counter: each pass either completes a frame and raises it or
  // returns, so it must start at 0 whatever was read before.
  reader.framesRead_ = 0;
  reader.headerPending_ = false;

  BtDArray<std::streampos> index;  // built aside: a failure keeps the old one
  int highest = 0;
  BhRDFrame scratch;
  for (int i = 0; static_cast<std::uint32_t>(reader.framesRead_) < reader.frameCount_; ++i) {
    if (i > 0 && i % kCancelInterval == 0 && checkCanceled()) return;
    // A stream at its end cannot tell its position; the header read below
    // then fails with the reader's own message.
    const std::streampos position = is.good() ? is.tellg() : std::streampos(-1);
    const int number = reader.readFrameHeader(nullptr);
    if (newestIsError()) return;
    // The cameras are parsed in full, not skipped, so damaged camera data fails the indexing
    // instead of a later seek.
    reader.readFrameData(scratch);
    if (newestIsError()) return;
    if (position == std::streampos(-1)) {
      pushGlobalErrorf("Unable to take the stream position of raw data frame %d.", number);
      return;
    }
    growIndexTo(index, number);
    if (!isMissing(index[number - 1])) {
      pushGlobalErrorf("Duplicate frame number.");
      return;
    }
    index[number - 1] = position;
    highest = std::max(highest, number);
  }
  // Drops the spare growth so that count() is the highest frame number, which seekRawDataFrame
  // uses as its upper bound. Frames 1, 2 and 7 leave 7 entries, with entries 3 to 6 still zero as
  // gaps.
  index.resize(highest);
  reader.positions_ = std::move(index);
  reader.indexed_ = true;
  reader.framesRead_ = 0;
  if (!reader.moveTo(reader.firstFrame_)) {
    pushGlobalErrorf("Unable to seek to the first raw data frame.");
  }
}

bool seekRawDataFrame(RawDataRandomReader& reader, int n, BhRDFrame& frame) {
  if (!reader.checkStream()) {
    emptyFrame(frame);
    return false;
  }
  if (!reader.indexed_) {
    pushGlobalErrorf("The raw data frames have not been indexed.");
    emptyFrame(frame);
    return false;
  }
  if (n < 1 || n > reader.positions_.count()) {
    pushGlobalErrorf("Frame %d does not exist.", n);
    emptyFrame(frame);
    return false;
  }
  const std::streampos position = reader.positions_[n - 1];
  if (isMissing(position)) {
    emptyFrame(frame);
    return false;
  }
  if (!reader.moveTo(position)) {
    pushGlobalErrorf("Unable to seek to raw data frame %d.", n);
    emptyFrame(frame);
    return false;
  }
  reader.currentFrame_ = n;
  // Set as if the frames before n had been read; readFrameData then raises it to n.
  reader.framesRead_ = n - 1;
  const int number = reader.readFrameHeader(nullptr);
  if (!newestIsError() && number != n) {
    // The file changed since it was indexed.
    reader.headerPending_ = false;
    pushGlobalErrorf("Frame %d was not found at its indexed position.", n);
  }
  if (!newestIsError()) reader.readFrameData(frame);
  // Catches header, mismatch and camera failures together, so a partly filled frame never reaches
  // the caller.
  if (newestIsError()) {
    emptyFrame(frame);
    return false;
  }
  return true;
}

// --- Forward search -------------------------------------------------------------

void readRawDataFrame(std::istream& input, int n, BhRDFrame& frame) {
  RawDataRandomReader reader(input);
  if (newestIsError()) {
    emptyFrame(frame);
    return;
  }
  if (n < 1 || n > kBhRawMaxFrameNumber) {
    pushGlobalErrorf("Frame %d does not exist.", n);
    emptyFrame(frame);
    return;
  }
  for (std::uint32_t read = 0;; ++read) {
    // Tested before each read, so a file declaring no frames ends here without touching the
    // stream. The frame is emptied because it may still hold the last one that did not match.
    if (static_cast<std::uint32_t>(reader.framesRead()) >= reader.frameCount()) {
      pushGlobalErrorf("Frame %d does not exist.", n);
      emptyFrame(frame);
      return;
    }
    if (read > 0 && read % kCancelInterval == 0 && checkCanceled()) {
      emptyFrame(frame);
      return;
    }
    reader.readNextFrame(frame);
    if (newestIsError()) {
      emptyFrame(frame);
      return;
    }
    // The first match in file order wins; the stream is left just after it and later frames are
    // not examined.
    if (reader.currentFrame() == n) return;
  }
}

void readRawDataFrameFile(const char* path, int n, BhRDFrame& frame) {
  BtCompIFStream stream;
  stream.open(path, &globalErrorChain, std::ios_base::in | std::ios_base::binary);
  if (stream.fail()) {
    pushGlobalErrorf("Unable to open raw data file \"%s\".", path != nullptr ? path : "");
    emptyFrame(frame);
    return;
  }
  readRawDataFrame(stream, n, frame);
  // Also follows a frame that was not found, so "Frame 9 does not exist." is topped by the message
  // naming the file.
  if (newestIsError()) pushGlobalErrorf("Unable to read raw data file \"%s\".", path);
}
