#include "toolkit/numerics/bt_fcurve_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include "toolkit/core/bt_atomic_file.h"
#include "toolkit/core/bt_data_file_header.h"
#include "toolkit/core/bt_file.h"
#include "toolkit/core/bt_input_file.h"
#include "toolkit/core/bt_sstream.h"
#include "toolkit/core/bt_tag_reader.h"
#include "toolkit/numerics/bt_curve_keys.h"

struct BtFCurveFile::Record {
  BtStr name;
  std::vector<Key> keys;
  BtTagTree properties;
};

namespace {

constexpr int kInLevel = 1;
constexpr int kOutLevel = 2;
constexpr int kTangentsLevel = 3;
constexpr int kFixedType = 2;

// Saved files carry every float bit for bit (max_digits10 of float).
constexpr int kSavePrecision = 9;

// The tag tree reads a property block by recursion with a copy of the body
// per level, so its cost grows with depth times size; deeper properties are
// refused.
constexpr int kMaxPropertyNesting = 64;

BtStr orEmpty(const BtStr& text) { return text.isNull() ? BtStr("") : text; }

bool isEmpty(const BtStr& text) { return text.isNull() || text.length() == 0; }

// Tells whether an error was pushed on the global chain since construction,
// for callees that report only through the chain.
class GlobalErrorWatch {
 public:
  GlobalErrorWatch() : start_(globalErrorChain.head()) {}
  bool errorPushed() const {
    return globalErrorChain.head() != start_ && globalErrorChain.newestIsError();
  }

 private:
  const ErrorChainNode* start_;
};

// --- Writing ----------------------------------------------------------------------------

BtStr blanks(int count) { return BtStr(std::string(static_cast<std::size_t>(count), ' ').c_str()); }

void writeSide(std::ostream& out, const char* tag, int type, const float& slope,
               const BtStr& indent) {
  out << indent << tag << " {\n";
  writeFCurveKeyType<float>(out, type, &slope, indent + "  ");
  out << indent << "}\n";
}

void writeKey(std::ostream& out, const BtFCurveFile::Key& key, const BtStr& indent) {
  out << indent << "KEY {\n";
  out << indent << "  TIME: " << key.time << "\n";
  out << indent << "  VALUE: " << key.value << "\n";
  out << indent << "  TANGENTS {\n";
  if (key.unified) {
    writeFCurveKeyType<float>(out, key.inType, &key.inValue, indent + "    ");
  } else {
    writeSide(out, "IN", key.inType, key.inValue, indent + "    ");
    writeSide(out, "OUT", key.outType, key.outValue, indent + "    ");
  }
  out << indent << "  }\n";
  out << indent << "}\n";
}

// --- Reading ----------------------------------------------------------------------------

// A property named exactly name (not a path: names with dots or trailing
// digits stay as the file has them). A repeated name replaces the earlier
// value; an empty value removes the property.
void setPropertyByName(BtTagTree& properties, const BtStr& name, const BtStr& value) {
  std::vector<BtTagTree>& children = properties.children();
  for (auto it = children.begin(); it != children.end(); ++it) {
    if (it->name() != name) continue;
    if (it->value() == value) return;
    if (isEmpty(value)) {
      children.erase(it);
    } else {
      it->setValue(value);
      it->children().clear();
    }
    return;
  }
  if (!isEmpty(value)) children.emplace_back(name, value);
}

// True when a '{' of the line [p, end) is followed only by blanks and perhaps
// a '#' comment: the line opens a block level.
bool opensLevel(const char* p, const char* end) {
  for (const char* brace = p; brace < end; ++brace) {
    if (*brace != '{') continue;
    const char* rest = brace + 1;
    while (rest < end && (*rest == ' ' || *rest == '\t')) ++rest;
    if (rest == end || *rest == '#') return true;
  }
  return false;
}

// Deepest nesting of blocks inside a block body, counted as the tag reader
// counts levels: a line whose '{' ends it (before blanks or a comment) opens
// one, a line starting with '}' closes one, and a line joined to the one
// before it by a trailing '\' counts for nothing.
int blockNestingDepth(const char* body) {
  int depth = 0;
  int deepest = 0;
  bool joined = false;
  const char* line = body;
  while (*line != '\0') {
    const char* end = std::strchr(line, '\n');
    if (end == nullptr) end = line + std::strlen(line);
    if (!joined) {
      const char* p = line;
      while (p < end && (*p == ' ' || *p == '\t')) ++p;
      if (p < end && *p == '}') {
        depth = std::max(depth - 1, 0);
      } else if (p < end && *p != '#' && opensLevel(p, end)) {
        deepest = std::max(deepest, ++depth);
      }
    }
    joined = end > line && end[-1] == '\\';
    line = *end == '\0' ? end : end + 1;
  }
  return deepest;
}

// Body of one KEY block into *out; false after an error (the record is then
// untouched).
bool readKey(const BtStr& body, BtFCurveFile::Key* out) {
  BtFCurveFile::Key key;
  bool timeSeen = false;
  bool valueSeen = false;
  BtISStream in(body.c_str());
  for (;;) {
    BtStr tag;
    BtStr value;
    if (!readTag(in, tag, value, nullptr)) return false;
    if (tag.isNull()) break;
    value = orEmpty(value);

    if (tag == "TIME" || tag == "VALUE") {
      float number = 0;
      if (!scanFloat(value, &number)) {
        pushGlobalErrorf("Unable to read value for %s.", tag.c_str());
        return false;
      }
      if (tag == "TIME") {
        key.time = number;
        timeSeen = true;
      } else {
        key.value = number;
        valueSeen = true;
      }
    } else if (tag == "TANGENTS") {
      BtISStream tangents(value.c_str());
      if (!readFCurveFileTangents(tangents, key, kTangentsLevel)) {
        pushGlobalErrorf("Unable to read %s section.", tag.c_str());
        return false;
      }
    }
  }
  if (!timeSeen) {
    pushGlobalError(BtStr("No TIME specified."));
    return false;
  }
  if (!valueSeen) {
    pushGlobalError(BtStr("No VALUE specified."));
    return false;
  }
  *out = key;
  return true;
}

}  // namespace

// --- Record ---------------------------------------------------------------------------------

BtFCurveFile::BtFCurveFile() : record_(std::make_unique<Record>()) {}

BtFCurveFile::BtFCurveFile(const BtFCurveFile& other)
    : record_(std::make_unique<Record>(*other.record_)) {}

BtFCurveFile& BtFCurveFile::operator=(const BtFCurveFile& other) {
  if (this != &other) *record_ = *other.record_;
  return *this;
}

BtFCurveFile::~BtFCurveFile() = default;

const BtStr& BtFCurveFile::name() const { return record_->name; }
void BtFCurveFile::setName(const BtStr& name) { record_->name = name; }

std::vector<BtFCurveFile::Key>& BtFCurveFile::keys() { return record_->keys; }
const std::vector<BtFCurveFile::Key>& BtFCurveFile::keys() const { return record_->keys; }
void BtFCurveFile::setKeys(const std::vector<Key>& keys) { record_->keys = keys; }
void BtFCurveFile::clearKeys() { record_->keys.clear(); }

const BtTagTree& BtFCurveFile::properties() const { return record_->properties; }

void BtFCurveFile::setProperty(const BtStr& path, const BtStr& value) {
  record_->properties.set(path, value);
}

void BtFCurveFile::setPropertyNode(const BtStr& path, const BtTagTree& node) {
  BtTagTree* target = record_->properties.findOrCreate(path);
  if (target == nullptr) return;
  if (node.value().isNull()) {
    target->setValue(BtStr());
    target->children() = node.children();
  } else if (target->value() != node.value()) {
    if (node.value().length() == 0) {
      record_->properties.remove(path);
    } else {
      target->setValue(node.value());
      target->children().clear();
    }
  }
}

const BtTagTree* BtFCurveFile::property(const BtStr& path) const {
  const BtTagTree* node = record_->properties.find(path);
  if (node == nullptr || (node->value().isNull() && node->children().empty())) return nullptr;
  return node;
}

bool BtFCurveFile::operator==(const BtFCurveFile& other) const {
  const std::vector<Key>& mine = record_->keys;
  const std::vector<Key>& theirs = other.record_->keys;
  if (mine.size() != theirs.size()) return false;
  for (std::size_t i = 0; i < mine.size(); ++i) {
    const Key& a = mine[i];
    const Key& b = theirs[i];
    if (a.time != b.time || a.value != b.value || a.unified != b.unified ||
        a.inType != b.inType || a.outType != b.outType) {
      return false;
    }
    if (a.inType == kFixedType && a.inValue != b.inValue) return false;
    if (a.outType == kFixedType && a.outValue != b.outValue) return false;
  }
  return record_->properties == other.record_->properties;
}

// --- Writing ----------------------------------------------------------------------------------

void BtFCurveFile::writeHeader(std::ostream& out) const {
  writeDataFileHeader(out, kFileId, kVersion);
}

void BtFCurveFile::writeBody(std::ostream& out, int level) const {
  const BtStr indent = blanks(2 * static_cast<int>(static_cast<std::uint16_t>(level)));
  if (!record_->name.isNull()) {
    BtTagWriter(out, indent).writeTag(BtStr("NAME"), record_->name);
    if (out.fail()) return;
  }
  for (const Key& key : record_->keys) {
    writeKey(out, key, indent);
    if (out.fail()) return;
  }
  record_->properties.writeChildren(out, &indent);
}

bool BtFCurveFile::write(std::ostream& out) const {
  writeHeader(out);
  if (out.fail()) {
    pushGlobalError(BtStr("Unable to write header."));
    return false;
  }
  writeBody(out, 0);
  if (out.fail()) {
    pushGlobalError(BtStr("Unable to write fcurve data."));
    return false;
  }
  return true;
}

bool BtFCurveFile::save(const char* path) const {
  if (!BtCheckWritable(path, &globalErrorChain)) return false;
  BtAtomicOFStream out(path, &globalErrorChain);
  if (!out.is_open()) {
    pushGlobalErrorf("Unable to create \"%s\".", path);
    return false;
  }
  out.precision(kSavePrecision);
  // Only a whole file replaces the target: a failed write leaves the
  // previous file as it was.
  if (write(out)) {
    // Buffered text reaches the disk only now; a full disk shows here.
    out.close();
    if (out.fail()) pushGlobalError(BtStr("Unable to write fcurve data."));
  } else {
    // Thrown away by close(), which tells why a write failed.
    out.setstate(std::ios_base::failbit);
    out.close();
  }
  if (globalErrorChain.newestIsError()) {
    pushGlobalErrorf("Unable to save \"%s\".", path);
    return false;
  }
  return true;
}

// --- Reading ----------------------------------------------------------------------------------

bool BtFCurveFile::readHeader(std::istream& in, ErrorChain* chain) const {
  ErrorChain* target = chainOrGlobal(chain);
  readDataFileHeader(in, BtStr(kFileId), target, kVersion);
  return !target->newestIsError();
}

bool BtFCurveFile::isFCurveFile(const BtStr& path, ErrorChain* chain) const {
  if (isEmpty(path)) return false;
  BtIFStream in(path.c_str(), chain);
  if (!in.is_open()) return false;
  return readHeader(in, chain);
}

bool BtFCurveFile::readBody(std::istream& in) {
  // Everything goes into locals first, so that a failure leaves the record
  // as it was.
  BtStr name;
  std::vector<Key> keys;
  BtTagTree properties = record_->properties;
  for (;;) {
    BtStr tag;
    BtStr value;
    bool isSingleValue = false;
    if (!readTag(in, tag, value, &isSingleValue)) return false;
    // The end of input leaves the tag null; an entry that ran into the end
    // of input (no final line end) has been read whole and is kept.
    if (tag.isNull()) break;
    value = orEmpty(value);

    if (tag == "NAME") {
      name = value;
    } else if (tag == "KEY") {
      Key key;
      if (!readKey(value, &key)) {
        pushGlobalError(BtStr("Unable to read KEY section."));
        return false;
      }
      keys.push_back(key);
    } else if (isSingleValue) {
      if (tag.length() == 0) {
        pushGlobalError(BtStr("Expecting tag name before ':' character."));
        return false;
      }
      setPropertyByName(properties, tag, value);
    } else {
      if (tag.length() == 0) {
        pushGlobalError(BtStr("Expecting tag name before '{' character."));
        return false;
      }
      if (blockNestingDepth(value.c_str()) > kMaxPropertyNesting) {
        pushGlobalErrorf("Property %s is nested more than %d levels deep.", tag.c_str(),
                         kMaxPropertyNesting);
        pushGlobalError(BtStr("Unable to read value for ") + tag + ".");
        return false;
      }
      properties.children().emplace_back(tag, BtStr());
      GlobalErrorWatch watch;
      BtISStream body(value.c_str());
      properties.children().back().read(body);
      if (watch.errorPushed()) {
        pushGlobalError(BtStr("Unable to read value for ") + tag + ".");
        return false;
      }
    }
  }
  record_->name = name;
  record_->keys = std::move(keys);
  record_->properties = std::move(properties);
  return true;
}

bool BtFCurveFile::read(std::istream& in) {
  if (!readHeader(in, &globalErrorChain)) return false;
  return readBody(in);
}

bool BtFCurveFile::load(const char* path) {
  if (!BtCheckReadable(path, &globalErrorChain)) return false;
  BtIFStream in(path, &globalErrorChain);
  if (!in.is_open()) {
    pushGlobalErrorf("Unable to open \"%s\".", path);
    return false;
  }
  read(in);
  if (globalErrorChain.newestIsError()) {
    pushGlobalErrorf("Unable to read \"%s\".", path);
    return false;
  }
  return true;
}

// --- Tangents --------------------------------------------------------------------------------

bool readFCurveFileTangents(std::istream& in, BtFCurveFile::Key& key, int level) {
  for (;;) {
    BtStr tag;
    BtStr value;
    if (!readTag(in, tag, value, nullptr)) return false;
    if (tag.isNull()) return true;
    value = orEmpty(value);

    if (tag == "TYPE") {
      const int type = BtFCurve::tangentTypeFromName(value);
      if (type == BtFCurve::kNoTangent) {
        pushGlobalErrorf("Unexpected value of %s for %s.", value.c_str(), tag.c_str());
        return false;
      }
      if (level == kTangentsLevel) {
        key.inType = key.outType = type;
      } else if (level == kOutLevel) {
        key.unified = false;
        key.outType = type;
      } else {
        key.unified = false;
        key.inType = type;
      }
    } else if (tag == "VALUE") {
      float slope = 0;
      if (!scanFloat(value, &slope)) {
        pushGlobalErrorf("Unable to read value for %s.", tag.c_str());
        return false;
      }
      if (level == kTangentsLevel) {
        key.inValue = key.outValue = slope;
      } else if (level == kOutLevel) {
        key.unified = false;
        key.outValue = slope;
      } else {
        key.unified = false;
        key.inValue = slope;
      }
    } else if (level == kTangentsLevel && (tag == "IN" || tag == "OUT")) {
      BtISStream side(value.c_str());
      if (!readFCurveFileTangents(side, key, tag == "IN" ? kInLevel : kOutLevel)) {
        pushGlobalErrorf("Unable to read %s section.", tag.c_str());
        return false;
      }
    }
  }
}
