// Arbitrary bytes as a function curve file. Nothing may crash, hang or read
// out of bounds. A failed read leaves the record empty; an accepted file
// writes out and reads back to the same keys and writes again to the same
// bytes, and its keys make a BtFCurve
// that evaluates, writes, reverses and converts back without faults.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/core/bt_sstream.h"
#include "toolkit/core/error_chain.h"
#include "toolkit/numerics/bt_fcurve.h"
#include "toolkit/numerics/bt_fcurve_file.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Equal as the file carries them: a side's slope only when it is fixed.
bool sameKeys(const std::vector<BtFCurveFile::Key>& a, const std::vector<BtFCurveFile::Key>& b) {
  constexpr int kFixed = 2;
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].time != b[i].time || a[i].value != b[i].value || a[i].unified != b[i].unified ||
        a[i].inType != b[i].inType || a[i].outType != b[i].outType) {
      return false;
    }
    if (a[i].inType == kFixed && a[i].inValue != b[i].inValue) return false;
    if (a[i].outType == kFixed && a[i].outValue != b[i].outValue) return false;
  }
  return true;
}

void exerciseCurve(const std::vector<BtFCurveFile::Key>& keys) {
  BtFCurve curve;
  curve.fromFileKeys(keys);
  float first = 0;
  float last = 0;
  if (curve.timeRange(&first, &last)) {
    const float times[] = {first - 1, first, first + (last - first) * 0.37f, last, last + 1};
    for (float t : times) {
      (void)curve.evaluate(t);
      (void)curve.derivative(t);
      (void)curve.nextKeyIndex(t);
      (void)curve.previousKeyIndex(t);
    }
    (void)curve.range(first, last);
    (void)curve.range(first - 1, last + 1);
  }
  std::vector<BtFCurveFile::Key> back;
  curve.toFileKeys(back);
  check(static_cast<int>(back.size()) == curve.keyCount());
  BtOSStream out;
  curve.write(out);
  curve.reverse();
  check(curve.keyCount() == static_cast<int>(back.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  globalErrorChain.clear();

  BtFCurveFile file;
  BtISStream in(text.c_str());
  const bool accepted = file.read(in);
  check(accepted == !globalErrorChain.newestIsError());
  if (!accepted) {
    check(file.name().isNull() && file.keys().empty() && file.properties().children().empty());
    globalErrorChain.clear();
    return 0;
  }

  BtOSStream out;
  out.precision(9);
  check(file.write(out));
  const std::string written(out.text());
  BtFCurveFile again;
  BtISStream reread(written.c_str());
  check(again.read(reread));
  check(sameKeys(again.keys(), file.keys()));
  BtOSStream second;
  second.precision(9);
  check(again.write(second));
  check(std::string(second.text()) == written);

  exerciseCurve(file.keys());
  globalErrorChain.clear();
  return 0;
}
