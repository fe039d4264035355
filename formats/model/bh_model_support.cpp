/*
 * Reads numbers and lines from streams, limits how files may include one another, and parses the
 * contents of an include block. The include part rests on state shared by the whole process: a
 * BhIncludeScope constructor counts the file in and records any problem, check then reports it or
 * enters an included file in the open logs, and the destructor takes the file off again. For a
 * decompressed include, BhIncludedBytes puts a counting buffer into the stream, which adds to the
 * same byte total during the read. Scopes and logs have to be destroyed in the reverse order of
 * their construction.
 */
#include "formats/model/bh_model_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "toolkit/core/bt_sstream.h"
#include "toolkit/core/bt_tag_reader.h"
#include "toolkit/core/bt_text_position.h"

BtStr bhIntText(long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld", value);
  return BtStr(text);
}

bool BhSectionCancel::afterRecord() {
  if (counter_ != 4) {
    ++counter_;
    return false;
  }
  // Back to 2, not to the initial 1: the first check comes at the fourth record, and from then on
  // two calls raise the counter to 4 and the third one checks.
  counter_ = 2;
  if (!checkCanceled()) return false;
  pushGlobalWarning("Read aborted.");
  return true;
}

void bhSkipRest(std::istream& is, int maxChars) { is.ignore(maxChars, '\n'); }

void bhSkipLine(std::istream& is) { is.ignore(std::numeric_limits<std::streamsize>::max(), '\n'); }

bool bhReadInt(std::istream& is, int* value) {
  // A failed >> can store 0 or a limit value in its target, so reading into a local keeps *value
  // unchanged.
  int read = 0;
  if (!(is >> read)) return false;
  *value = read;
  return true;
}

bool bhReadFloat(std::istream& is, float* value) {
  double read = 0.0;
  if (!(is >> read)) return false;
  // 1e39 is a valid double but beyond the float range, and converting it would be undefined.
  // Setting failbit makes this look like any other failed read to code that tests the stream.
  if (!std::isfinite(read) || std::fabs(read) > std::numeric_limits<float>::max()) {
    is.setstate(std::ios_base::failbit);
    return false;
  }
  *value = static_cast<float>(read);
  return true;
}

// --- Include cycle guard --------------------------------------------------------

namespace {

struct FileIdentity {
  dev_t device;
  ino_t inode;
};

// The files being read by open include scopes, outermost first, with the
// number of scopes open, and the number and total size of the include reads
// since the outermost one opened.
struct ActiveIncludes {
  BtDArray<FileIdentity> files;
  int depth = 0;
  int reads = 0;
  long long bytes = 0;
};

ActiveIncludes& activeIncludes() {
  static ActiveIncludes active;
  return active;
}

// The innermost open include log; each holds the one opened before it.
BhIncludeLog* openIncludeLog = nullptr;

void pushTooManyBytes(const char* what, const char* path) {
  pushGlobalErrorf("%s '%s' exceeds the limit of %lld bytes of included files.", what, path,
                   BhIncludeScope::kMaxIncludedBytes);
}

}  // namespace

BhIncludeScope::BhIncludeScope(const char* path, bool decompressed) {
  ActiveIncludes& active = activeIncludes();
  // Only an outermost scope resets the totals. Closing a scope does not lower them, so two sibling
  // includes of 40 MiB each reach 80 MiB and the second one fails.
  if (active.depth == 0) {
    active.reads = 0;
    active.bytes = 0;
  }
  // Raised before the tests that may return early, because the destructor lowers it for failed
  // scopes too.
  ++active.depth;
  included_ = active.depth > 1;
  if (active.depth > 1 && ++active.reads > kMaxReads) {
    problem_ = Problem::kTooManyReads;
    return;
  }
  // The outermost file has depth 1, so 64 nested includes reach depth 65 and pass, while depth 66
  // fails.
  if (active.depth > kMaxDepth + 1) {
    problem_ = Problem::kTooDeep;
    return;
  }
  struct stat info {};
  if (path == nullptr || stat(path, &info) != 0) return;
  const FileIdentity identity{info.st_dev, info.st_ino};
  for (const FileIdentity& open : active.files) {
    if (open.device == identity.device && open.inode == identity.inode) {
      problem_ = Problem::kCycle;
      return;
    }
  }
  if (active.depth > 1 && decompressed) {
    countsBytesRead_ = true;
  } else if (active.depth > 1) {
    active.bytes += info.st_size;
    if (active.bytes > kMaxIncludedBytes) {
      problem_ = Problem::kTooManyBytes;
      return;
    }
  }
  active.files.append(identity);
  pushed_ = true;
}

BhIncludeScope::~BhIncludeScope() {
  ActiveIncludes& active = activeIncludes();
  if (pushed_) active.files.resize(active.files.count() - 1);
  --active.depth;
}

bool BhIncludeScope::check(const char* what, const char* path) const {
  switch (problem_) {
    case Problem::kNone:
      if (included_) {
        for (BhIncludeLog* log = openIncludeLog; log != nullptr; log = log->outer_) {
          log->add(what, path);
        }
      }
      return true;
    case Problem::kCycle:
      pushGlobalErrorf("%s '%s' includes itself.", what, path);
      break;
    case Problem::kTooDeep:
      pushGlobalErrorf("%s '%s' is nested more than %d includes deep.", what, path, kMaxDepth);
      break;
    case Problem::kTooManyReads:
      pushGlobalErrorf("%s '%s' exceeds the limit of %d include reads.", what, path, kMaxReads);
      break;
    case Problem::kTooManyBytes:
      pushTooManyBytes(what, path);
      break;
  }
  return false;
}

BhIncludeLog::BhIncludeLog() : outer_(openIncludeLog) { openIncludeLog = this; }

BhIncludeLog::~BhIncludeLog() { openIncludeLog = outer_; }

void BhIncludeLog::add(const char* what, const char* path) {
  const BtStr named(path == nullptr ? "" : path);
  for (const File& file : files_) {
    if (file.path == named) return;
  }
  std::string kind = what == nullptr ? "" : what;
  if (!kind.empty()) kind[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(kind[0])));
  files_.append(File{BtStr(kind.c_str()), named});
}

// Reads the source chunk by chunk, as the source's own buffer fills, adding
// each chunk to the included bytes before handing it on.
class BhIncludedBytes::CountingBuffer : public std::streambuf {
 public:
  CountingBuffer(std::streambuf* source, const char* what, const char* path)
      : source_(source), what_(what), path_(path) {
    char* start = data_ + kPutBack;
    setg(start, start, start);
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // sgetc makes the source fill its buffer, so that in_avail below can tell how much is ready.
    // Once the limit is passed, exceeded_ gives end of data at once and the message is not pushed
    // again.
    if (exceeded_ || source_->sgetc() == traits_type::eof()) return traits_type::eof();
    // Keeps up to 16 characters already read just ahead of the new chunk, so that putting
    // characters back works across chunks. After short chunks the two ranges may overlap, hence
    // memmove.
    const std::size_t kept = std::min<std::size_t>(kPutBack, static_cast<std::size_t>(egptr() - eback()));
    std::memmove(data_ + kPutBack - kept, egptr() - kept, kept);
    char* const fresh = data_ + kPutBack;
    const std::streamsize got =
        source_->sgetn(fresh, std::clamp<std::streamsize>(source_->in_avail(), 1, kChunk));
    // Leaves nothing to read for the early returns below: a chunk that passes the limit is
    // withheld whole.
    setg(fresh - kept, fresh, fresh);
    if (got <= 0) return traits_type::eof();
    ActiveIncludes& active = activeIncludes();
    active.bytes += got;
    if (active.bytes > BhIncludeScope::kMaxIncludedBytes) {
      exceeded_ = true;
      pushTooManyBytes(what_.c_str(), path_.c_str());
      return traits_type::eof();
    }
    setg(fresh - kept, fresh, fresh + got);
    return traits_type::to_int_type(*gptr());
  }

 private:
  static constexpr std::size_t kPutBack = 16;
  static constexpr std::streamsize kChunk = 64 * 1024;

  std::streambuf* source_;
  BtStr what_;
  BtStr path_;
  bool exceeded_ = false;
  char data_[kPutBack + kChunk];
};

BhIncludedBytes::BhIncludedBytes(std::istream& in, const BhIncludeScope& scope, const char* what,
                                 const char* path)
    : in_(in) {
  if (!scope.countsBytesRead() || in.rdbuf() == nullptr) return;
  source_ = in.rdbuf();
  buffer_ = std::make_unique<CountingBuffer>(source_, what, path);
  // Exchanging the buffer clears the stream state, so it is saved first and set again afterwards,
  // or an earlier end of file or failure would be lost.
  const std::ios_base::iostate state = in_.rdstate();
  in_.rdbuf(buffer_.get());
  in_.clear(state);
}

BhIncludedBytes::~BhIncludedBytes() {
  if (buffer_ == nullptr) return;
  const std::ios_base::iostate state = in_.rdstate();
  // buffer_ is destroyed after this body has run, so the stream has to point back to its source
  // before that.
  in_.rdbuf(source_);
  in_.clear(state);
}

bool bhReadIncludeBlock(const BtStr& block, BtStr* fileName, BtStr* bodyNameSuffix,
                        const std::function<BhIncludeTag(const BtStr& tag, BtStr& value)>& other) {
  const BtStr text = block.isNull() ? BtStr("") : block;
  BtISStream in(text.c_str());
  for (;;) {
    BtStr tag;
    BtStr value;
    if (!readTag(in, tag, value, nullptr, &globalErrorChain)) return false;
    if (tag.isNull()) break;
    if (value.isNull()) value = "";
    if (tag.compareNoCase("FILE_NAME") == 0) {
      *fileName = value;
      fileName->expandEnvPath();
    } else if (tag.compareNoCase("BODY_NAME_SUFFIX") == 0) {
      *bodyNameSuffix = value;
    } else {
      const BhIncludeTag taken = other(tag, value);
      if (taken == BhIncludeTag::kFailed) return false;
      if (taken == BhIncludeTag::kUnknown) {
        pushGlobalError(BtStr("Unexpected key word \"") + messageExcerpt(tag) + "\".");
        return false;
      }
    }
  }
  // fileName is not cleared on entry, so a missing FILE_NAME is noticed only if the caller passes
  // in a null string.
  if (fileName->isNull()) {
    pushGlobalError("No FILE_NAME specified.");
    return false;
  }
  return true;
}
