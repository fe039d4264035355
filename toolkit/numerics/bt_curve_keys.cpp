/*
 * Converts the tangent settings of curve keys to indented tag/value text and back. Writing runs
 * from the TANGENTS block through its IN and OUT sides down to the type lines, each step extending
 * the indent of the one above. Reading is one function that calls itself for the two sides and
 * uses the level to choose which fields of a shared record it fills. Both directions take their
 * words from one table, so the reader accepts what the writers print.
 */
#include "toolkit/numerics/bt_curve_keys.h"

#include "toolkit/core/bt_sstream.h"
#include "toolkit/core/bt_tag_reader.h"

namespace {

// The section levels of readFCurveKeySection.
constexpr int kInLevel = 1;
constexpr int kOutLevel = 2;
constexpr int kTangentsLevel = 3;

struct TangentWord {
  int type;
  const char* word;
};

// Searched by kind when writing and by word when reading, so a kind added here is known to both
// lookups; the 1 to 4 range in the two number mappings is separate.
constexpr TangentWord kTangentWords[] = {
    {BtFCurve::kSplineTangent, "spline"},
    {BtFCurve::kFixedTangent, "fixed"},
    {BtFCurve::kFlatTangent, "flat"},
    {BtFCurve::kLinearTangent, "linear"},
};

void writeValue(std::ostream& out, float value) { out << value; }

void writeValue(std::ostream& out, const BtPoint& value) {
  out << value.x << " " << value.y << " " << value.z;
}

bool scanValue(BtStr& text, float* out, ErrorChain* chain) { return scanFloat(text, out, chain); }

bool scanValue(BtStr& text, BtPoint* out, ErrorChain* chain) {
  float xyz[3];
  if (!scanVec3(text, xyz, chain)) return false;
  *out = BtPoint(xyz[0], xyz[1], xyz[2]);
  return true;
}

BtStr indentOrEmpty(const BtStr& indent) { return indent.isNull() ? BtStr("") : indent; }

template <class T>
void writeSide(std::ostream& out, const char* tag, int type, const T& value, const BtStr& indent) {
  out << indent << tag << " {\n";
  writeFCurveKeyType<T>(out, type, &value, indent + "  ");
  out << indent << "}\n";
}

}  // namespace

// --- Tangent kinds ---------------------------------------------------------------------

int BtFCurve::tangentTypeFromInt(int n) {
  static constexpr int kTable[4] = {kSplineTangent, kFixedTangent, kFlatTangent, kLinearTangent};
  // The range test comes first because n - 1 indexes the table: 1 reads entry 0, while 0 or 5
  // never reaches it.
  return n >= 1 && n <= 4 ? kTable[n - 1] : kNoTangent;
}

int BtFCurve::tangentTypeToInt(int n) {
  static constexpr int kTable[4] = {1, 2, 3, 4};
  return n >= 1 && n <= 4 ? kTable[n - 1] : 0;
}

const char* BtFCurve::tangentTypeName(int type) {
  for (const TangentWord& entry : kTangentWords) {
    if (entry.type == type) return entry.word;
  }
  return nullptr;
}

int BtFCurve::tangentTypeFromName(const BtStr& word) {
  for (const TangentWord& entry : kTangentWords) {
    if (word == entry.word) return entry.type;
  }
  return kNoTangent;
}

// --- Writing -----------------------------------------------------------------------------

template <class T>
void writeFCurveKeyType(std::ostream& out, int type, const T* value, const BtStr& indent) {
  const char* word = BtFCurve::tangentTypeName(type);
  // Leaving before any output means that a side with an unknown kind still gets its braces from
  // writeSide, with nothing between them.
  if (word == nullptr) return;
  const BtStr lineIndent = indentOrEmpty(indent);
  out << lineIndent << "TYPE: " << word << "\n";
  if (type == BtFCurve::kFixedTangent && value != nullptr) {
    out << lineIndent << "VALUE: ";
    writeValue(out, *value);
    out << "\n";
  }
}

template <class T>
void writeFCurveKeyTangents(std::ostream& out, const FCurveKeyTangents<T>& key, BtStr& indent) {
  // The deeper indents are built as new strings, so the caller's indent is never changed here.
  const BtStr outer = indentOrEmpty(indent);
  const BtStr inner = outer + "  ";
  out << outer << "TANGENTS {\n";
  if (key.unified) {
    writeFCurveKeyType<T>(out, key.inType, &key.inValue, inner);
  } else {
    writeSide(out, "IN", key.inType, key.inValue, inner);
    writeSide(out, "OUT", key.outType, key.outValue, inner);
  }
  out << outer << "}\n";
}

// --- Reading -----------------------------------------------------------------------------

template <class T>
bool readFCurveKeySection(std::istream& in, FCurveKeySection<T>* section, int level,
                          ErrorChain* chain) {
  chain = chainOrGlobal(chain);
  // Other levels still parse and check their entries, so an unknown TYPE word fails there too;
  // only the assignments are skipped.
  const bool storing = level >= kInLevel && level <= kTangentsLevel;
  for (;;) {
    BtStr tag;
    BtStr value;
    if (!readTag(in, tag, value, nullptr, chain)) return false;
    if (tag.isNull()) return true;  // end of the body
    if (value.isNull()) value = "";

    if (tag == "TYPE") {
      const int type = BtFCurve::tangentTypeFromName(value);
      if (type == BtFCurve::kNoTangent) {
        pushErrorf(chain, "Unexpected value of %s for %s.", value.c_str(), tag.c_str());
        return false;
      }
      if (!storing) continue;
      if (level == kInLevel) {
        section->unified = false;
        section->inType = type;
      } else if (level == kOutLevel) {
        section->unified = false;
        section->outType = type;
      } else {
        section->type = type;
        section->unified = true;
      }
    } else if (tag == "VALUE") {
      // Scanning into a local first leaves the section's field as it was when the text cannot be
      // scanned.
      T number{};
      if (!scanValue(value, &number, chain)) {
        pushErrorf(chain, "Unable to read value for %s.", tag.c_str());
        return false;
      }
      if (!storing) continue;
      if (level == kInLevel) {
        section->unified = false;
        section->inValue = number;
      } else if (level == kOutLevel) {
        section->unified = false;
        section->outValue = number;
      } else {
        section->value = number;
      }
    } else if (level == kTangentsLevel && (tag == "IN" || tag == "OUT")) {
      BtISStream body(value.c_str());
      // The body's text gets its own stream but the same section and chain, so a failing side
      // pushes its own message first and this one on top.
      if (!readFCurveKeySection<T>(body, section, tag == "IN" ? kInLevel : kOutLevel, chain)) {
        pushErrorf(chain, "Unable to read %s section.", tag.c_str());
        return false;
      }
    }
  }
}

// The template bodies live in this file, so another value type needs its instantiations here and
// matching extern declarations in the header.
template void writeFCurveKeyType<float>(std::ostream&, int, const float*, const BtStr&);
template void writeFCurveKeyType<BtPoint>(std::ostream&, int, const BtPoint*, const BtStr&);
template void writeFCurveKeyTangents<float>(std::ostream&, const FCurveKeyTangents<float>&, BtStr&);
template void writeFCurveKeyTangents<BtPoint>(std::ostream&, const FCurveKeyTangents<BtPoint>&,
                                              BtStr&);
template bool readFCurveKeySection<float>(std::istream&, FCurveKeySection<float>*, int,
                                          ErrorChain*);
template bool readFCurveKeySection<BtPoint>(std::istream&, FCurveKeySection<BtPoint>*, int,
                                            ErrorChain*);
