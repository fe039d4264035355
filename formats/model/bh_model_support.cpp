#include "formats/model/bh_model_support.h"

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdio>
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
  counter_ = 2;
  if (!checkCanceled()) return false;
  pushGlobalWarning("Read aborted.");
  return true;
}

void bhSkipRest(std::istream& is, int maxChars) { is.ignore(maxChars, '\n'); }

void bhSkipLine(std::istream& is) { is.ignore(std::numeric_limits<std::streamsize>::max(), '\n'); }

bool bhReadInt(std::istream& is, int* value) {
  int read = 0;
  if (!(is >> read)) return false;
  *value = read;
  return true;
}

bool bhReadFloat(std::istream& is, float* value) {
  double read = 0.0;
  if (!(is >> read)) return false;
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

}  // namespace

BhIncludeScope::BhIncludeScope(const char* path) {
  ActiveIncludes& active = activeIncludes();
  if (active.depth == 0) {
    active.reads = 0;
    active.bytes = 0;
  }
  ++active.depth;
  included_ = active.depth > 1;
  if (active.depth > 1 && ++active.reads > kMaxReads) {
    problem_ = Problem::kTooManyReads;
    return;
  }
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
  if (active.depth > 1) {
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
      pushGlobalErrorf("%s '%s' exceeds the limit of %lld bytes of included files.", what, path,
                       kMaxIncludedBytes);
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
  if (fileName->isNull()) {
    pushGlobalError("No FILE_NAME specified.");
    return false;
  }
  return true;
}
