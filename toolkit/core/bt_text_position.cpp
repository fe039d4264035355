#include "toolkit/core/bt_text_position.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <streambuf>
#include <string>

// --- The counting buffer ------------------------------------------------------------------

// Reads the source chunk by chunk, as the source's own buffer fills, into its
// own get area, keeping the last few characters of the previous chunk for
// putting back. Line feeds are counted a chunk at a time, once the reader has
// passed them all, and within the current chunk only when asked.
class BtTextPosition::CountingBuffer : public std::streambuf {
 public:
  CountingBuffer(const BtTextPosition& owner, std::streambuf* source, long firstLine)
      : owner_(owner),
        source_(source),
        data_(std::make_unique_for_overwrite<char[]>(kPutBack + kChunk)) {
    char* start = data_.get() + kPutBack;
    fresh_ = start;
    setg(start, start, start);
    freshPos_ = source_->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    startPos_ = freshPos_;
    startLines_ = firstLine - 1;
    linesBeforeFresh_ = startLines_;
  }

  const BtTextPosition& owner() const { return owner_; }

  long line() const {
    if (linesBeforeFresh_ < 0 || pending_ >= 0) return 0;
    long lines = linesBeforeFresh_;
    if (gptr() >= fresh_) {
      lines += lineFeeds(fresh_, gptr());
    } else {
      lines -= lineFeeds(gptr(), fresh_);
    }
    return lines + 1;
  }

  // Leaves a source that can seek where the reader stopped.
  void giveBack() {
    const std::streamoff here = tell();
    if (here >= 0) source_->pubseekpos(here, std::ios_base::in);
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    std::size_t kept = 0;
    if (pending_ >= 0) {
      if (source_->pubseekpos(pending_, std::ios_base::in) != pending_) return traits_type::eof();
      linesBeforeFresh_ = pending_ == startPos_ ? startLines_ : -1;
      freshPos_ = pending_;
      pending_ = -1;
    } else {
      if (linesBeforeFresh_ >= 0) linesBeforeFresh_ += lineFeeds(fresh_, egptr());
      if (freshPos_ >= 0) freshPos_ += egptr() - fresh_;
      kept = std::min<std::size_t>(kPutBack, static_cast<std::size_t>(egptr() - eback()));
      std::memmove(data_.get() + kPutBack - kept, egptr() - kept, kept);
    }
    fresh_ = data_.get() + kPutBack;
    // Only what the source holds already, after at most one refill of its
    // own: the source meets the end of its data (and reports what that end
    // tells, as a failed decompressor) when the reader needs more, not before.
    std::streamsize got = 0;
    if (source_->sgetc() != traits_type::eof()) {
      got = source_->sgetn(fresh_, std::clamp<std::streamsize>(source_->in_avail(), 1, kChunk));
    }
    setg(fresh_ - kept, fresh_, fresh_ + std::max<std::streamsize>(got, 0));
    if (got <= 0) return traits_type::eof();
    return traits_type::to_int_type(*gptr());
  }

  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override {
    if ((which & std::ios_base::in) == 0) return pos_type(off_type(-1));
    if (dir == std::ios_base::cur && off == 0) return pos_type(tell());
    off_type target = -1;
    if (dir == std::ios_base::beg) {
      target = off;
    } else if (dir == std::ios_base::cur) {
      const std::streamoff here = tell();
      if (here >= 0) target = here + off;
    } else {
      target = source_->pubseekoff(off, std::ios_base::end, std::ios_base::in);
      if (target >= 0) restoreSource();
    }
    return seekTo(target);
  }

  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    if ((which & std::ios_base::in) == 0) return pos_type(off_type(-1));
    return seekTo(off_type(pos));
  }

 private:
  static constexpr std::size_t kPutBack = 16;
  static constexpr std::streamsize kChunk = 64 * 1024;

  static long lineFeeds(const char* begin, const char* end) {
    return static_cast<long>(std::count(begin, end, '\n'));
  }

  // The source position of the reader; -1 when unknown.
  std::streamoff tell() const {
    if (pending_ >= 0) return pending_;
    if (freshPos_ < 0) return -1;
    return freshPos_ + (gptr() - fresh_);
  }

  // Puts the source back after the current chunk, where underflow reads on.
  void restoreSource() {
    if (freshPos_ >= 0) source_->pubseekpos(freshPos_ + (egptr() - fresh_), std::ios_base::in);
  }

  // A target inside what the get area holds moves only the reader; any
  // other is checked with the source and taken up by the next underflow.
  pos_type seekTo(off_type target) {
    if (target < 0 || freshPos_ < 0) return pos_type(off_type(-1));
    const std::streamoff first = freshPos_ - (fresh_ - eback());
    const std::streamoff last = freshPos_ + (egptr() - fresh_);
    if (target >= first && target <= last) {
      pending_ = -1;
      setg(eback(), eback() + (target - first), egptr());
      return pos_type(target);
    }
    if (source_->pubseekpos(target, std::ios_base::in) != pos_type(target)) {
      restoreSource();
      return pos_type(off_type(-1));
    }
    restoreSource();
    pending_ = target;
    setg(eback(), egptr(), egptr());
    return pos_type(target);
  }

  const BtTextPosition& owner_;
  std::streambuf* source_;
  std::unique_ptr<char[]> data_;  // the put-back room, then a chunk
  char* fresh_ = nullptr;              // first character of the latest chunk
  std::streamoff freshPos_ = -1;       // its source position; -1 unknown
  long linesBeforeFresh_ = 0;          // line feeds before it; -1 unknown
  std::streamoff pending_ = -1;        // a position to read from next
  std::streamoff startPos_ = -1;       // where counting started
  long startLines_ = 0;                // line feeds before it; -1 unknown
};

// --- BtTextPosition -------------------------------------------------------------------------

BtTextPosition::BtTextPosition(std::istream& in, const char* fileName, long firstLine)
    : in_(in), source_(in.rdbuf()), fileName_(fileName != nullptr ? fileName : "") {
  if (source_ == nullptr) return;
  buffer_ = std::make_unique<CountingBuffer>(*this, source_, firstLine);
  const std::ios_base::iostate state = in_.rdstate();
  in_.rdbuf(buffer_.get());
  in_.clear(state);
}

BtTextPosition::~BtTextPosition() {
  if (buffer_ == nullptr) return;
  buffer_->giveBack();
  const std::ios_base::iostate state = in_.rdstate();
  in_.rdbuf(source_);
  in_.clear(state);
}

long BtTextPosition::line() const { return buffer_ != nullptr ? buffer_->line() : 0; }

const BtTextPosition* BtTextPosition::of(const std::istream& in) {
  const auto* buffer = dynamic_cast<const CountingBuffer*>(in.rdbuf());
  return buffer != nullptr ? &buffer->owner() : nullptr;
}

// --- Messages -------------------------------------------------------------------------------

void reportLongLine(const std::istream& in, ErrorChain* chain) {
  // Built by concatenation: a long file name must not be cut.
  const BtStr tail = BtStr(" is longer than ") + std::to_string(kBtMaxLineLength).c_str() + " characters.";
  const BtTextPosition* position = BtTextPosition::of(in);
  if (position == nullptr) {
    pushError(chain, "A line" + tail);
  } else if (position->line() > 0) {
    pushError(chain, BtStr("Line ") + std::to_string(position->line()).c_str() + " of '" +
                         position->fileName() + "'" + tail);
  } else {
    pushError(chain, BtStr("A line of '") + position->fileName() + "'" + tail);
  }
}

BtStr messageExcerpt(const char* text) {
  if (text == nullptr) return BtStr("");
  const std::size_t limit = static_cast<std::size_t>(kBtQuoteLength);
  if (strnlen(text, limit + 1) <= limit) return BtStr(text);
  return BtStr(text, kBtQuoteLength) + "...";
}

BtStr messageExcerpt(const BtStr& text) {
  return messageExcerpt(text.isNull() ? nullptr : text.c_str());
}
