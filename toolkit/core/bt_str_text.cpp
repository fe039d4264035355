#include "toolkit/core/bt_str_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/core/bt_env.h"
#include "toolkit/core/bt_file.h"

namespace {

// Marks a '$' that expansion left in place. Every 0x7F of the result becomes
// '$' at the end, together with any that the text or a value held before:
// stored files may rely on that.
constexpr char kKeptDollar = 0x7F;

// Backstops against values that multiply through one another.
constexpr int kMaxExpansions = 10000;
constexpr std::size_t kMaxExpandedBytes = 1 << 20;

bool endsReference(char c) {
  return c == '/' || c == ' ' || c == '\t' || c == '\f' || c == '\n';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Expands the references of one text, depth first: a value is expanded
// before the text that follows its reference, exactly as rescanning the
// whole text from its start after every substitution would.
class EnvExpander {
 public:
  EnvExpander(BtAbstractEnv& env, bool stripTrailingSlashes)
      : env_(env), stripTrailingSlashes_(stripTrailingSlashes) {}

  std::string expand(const std::string& text) {
    std::string out;
    std::string::size_type i = 0;
    while (i < text.size()) {
      const std::string::size_type dollar = text.find('$', i);
      if (dollar == std::string::npos) {
        out.append(text, i, std::string::npos);
        break;
      }
      out.append(text, i, dollar - i);
      std::string::size_type end = dollar + 1;
      while (end < text.size() && !endsReference(text[end])) ++end;
      const std::string name = text.substr(dollar + 1, end - dollar - 1);

      std::string value;
      if (lookUp(name, &value)) {
        active_.push_back(name);
        out += expand(value);
        active_.pop_back();
        i = end;
      } else {
        // Kept; the search goes on right after this '$', so "$A$B" with
        // A$B unset still expands "$B".
        out += kKeptDollar;
        i = dollar + 1;
      }
    }
    return out;
  }

 private:
  bool lookUp(const std::string& name, std::string* value) {
    if (expansions_ >= kMaxExpansions || expandedBytes_ > kMaxExpandedBytes) {
      return false;
    }
    for (const std::string& open : active_) {
      if (open == name) return false;
    }
    char* found = env_.getenv(name.c_str());
    if (found == nullptr) return false;
    value->assign(found);
    std::free(found);
    if (stripTrailingSlashes_) {
      while (!value->empty() && value->back() == '/') value->pop_back();
    }
    ++expansions_;
    expandedBytes_ += value->size();
    return true;
  }

  BtAbstractEnv& env_;
  const bool stripTrailingSlashes_;
  std::vector<std::string> active_;
  int expansions_ = 0;
  std::size_t expandedBytes_ = 0;
};

int sign(int value) { return (value > 0) - (value < 0); }

// Compares two runs of decimal digits by value.
int compareDigitRuns(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return sign(a.compare(b));
}

std::string_view::size_type digitRunLength(std::string_view text) {
  std::string_view::size_type n = 0;
  while (n < text.size() && isDigit(text[n])) ++n;
  return n;
}

int trailingDigitCount(const BtStr& name) {
  int n = 0;
  while (n < name.length() && isDigit(name[name.length() - 1 - n])) ++n;
  return n;
}

}  // namespace

// --- Environment references ------------------------------------------------------

BtStr& BtStr::expandEnvVars(bool stripTrailingSlashes, BtAbstractEnv& env) {
  if (isNull()) return *this;
  EnvExpander expander(env, stripTrailingSlashes);
  std::string text = expander.expand(c_str());
  for (char& c : text) {
    if (c == kKeptDollar) c = '$';
  }
  if (text != c_str()) *this = text.c_str();
  return *this;
}

BtDArray<BtStr> BtUnsetEnvReferences(const BtStr& text, BtAbstractEnv& env) {
  BtDArray<BtStr> names;
  if (text.isNull()) return names;
  const std::string_view view(text.c_str(), static_cast<std::size_t>(text.length()));
  // Every '$' starts a reference, as in expansion: "$A$B" refers to A$B and B.
  for (std::string_view::size_type dollar = view.find('$'); dollar != std::string_view::npos;
       dollar = view.find('$', dollar + 1)) {
    std::string_view::size_type end = dollar + 1;
    while (end < view.size() && !endsReference(view[end])) ++end;
    const BtStr name(view.data() + dollar + 1, static_cast<int>(end - dollar - 1));
    if (name.length() == 0 || std::find(names.begin(), names.end(), name) != names.end()) continue;
    char* value = env.getenv(name.c_str());
    if (value == nullptr) {
      names.append(name);
    } else {
      std::free(value);
    }
  }
  return names;
}

BtStr& BtStr::expandEnv(BtAbstractEnv& env) { return expandEnvVars(false, env); }
BtStr& BtStr::expandEnv() { return expandEnv(BtSystemEnv::shared()); }
BtStr& BtStr::expandEnvPath(BtAbstractEnv& env) { return expandEnvVars(true, env); }
BtStr& BtStr::expandEnvPath() { return expandEnvPath(BtSystemEnv::shared()); }

BtStr BtStr::withEnvExpanded(BtAbstractEnv& env) const {
  BtStr copy = *this;
  copy.expandEnv(env);
  return copy;
}

BtStr BtStr::withEnvExpanded() const { return withEnvExpanded(BtSystemEnv::shared()); }

BtStr BtStr::withEnvPathExpanded(BtAbstractEnv& env) const {
  BtStr copy = *this;
  copy.expandEnvPath(env);
  return copy;
}

BtStr BtStr::withEnvPathExpanded() const {
  return withEnvPathExpanded(BtSystemEnv::shared());
}

bool BtStr::substituteEnv(const BtStr& var, BtAbstractEnv& env) {
  if (isNull() || length() == 0 || var.isNull()) return false;
  const BtStr value = getEnvOrNull(var.c_str(), env);
  if (value.isNull() || value.length() == 0) return false;

  const int prefix = value.length() - value.countTrailingSlashes();
  if (prefix > length() || std::strncmp(c_str(), value.c_str(), prefix) != 0) {
    return false;
  }
  // Only a whole leading run of components: /home/u2 is not inside /home/u.
  if (prefix < length() && c_str()[prefix] != '/') return false;

  int restStart = prefix;
  while (restStart < length() && c_str()[restStart] == '/') ++restStart;
  const BtStr rest(c_str() + restStart);
  BtStr contracted = BtStr("$") + var;
  if (rest.length() > 0) contracted = BtJoinPath(contracted, rest);
  *this = contracted;
  return true;
}

bool BtStr::substituteEnv(const BtStr& var) {
  return substituteEnv(var, BtSystemEnv::shared());
}

BtStr BtStr::withEnvSubstituted(const BtStr& var, BtAbstractEnv& env,
                                bool* done) const {
  BtStr copy = *this;
  const bool contracted = copy.substituteEnv(var, env);
  if (done) *done = contracted;
  return copy;
}

BtStr BtStr::withEnvSubstituted(const BtStr& var, bool* done) const {
  return withEnvSubstituted(var, BtSystemEnv::shared(), done);
}

BtStr BtStr::pathToStore(const BtStr& var, BtAbstractEnv& env) const {
  if (isNull()) return *this;
  std::string rest(c_str());
  // A 0x7F of the path would read back as '$': it is stored as one.
  for (char& c : rest) {
    if (c == kKeptDollar) c = '$';
  }
  std::string head;
  const BtStr value = var.isNull() ? BtStr() : getEnvOrNull(var.c_str(), env);
  // "$var" must expand to exactly the value it stands for: a value that
  // holds references or 0x7F would expand to something else.
  if (!value.isNull() && std::strpbrk(value.c_str(), "$\x7F") == nullptr) {
    BtStr contracted(rest.c_str());
    if (contracted.substituteEnv(var, env)) {
      const std::string text(contracted.c_str());
      const std::string::size_type cut = 1 + static_cast<std::string::size_type>(var.length());
      head = text.substr(0, cut);
      rest = text.substr(cut);  // empty or "/..."
    }
  }
  // From the last '$' to the first, so that each name is taken from the text
  // as it will be stored: a '$' whose name expansion would find is stored as
  // 0x7F, which expansion turns back into '$'.
  for (std::string::size_type i = rest.size(); i-- > 0;) {
    if (rest[i] != '$') continue;
    std::string::size_type end = i + 1;
    while (end < rest.size() && !endsReference(rest[end])) ++end;
    char* found = env.getenv(rest.substr(i + 1, end - i - 1).c_str());
    if (found == nullptr) continue;
    std::free(found);
    rest[i] = kKeptDollar;
  }
  return BtStr((head + rest).c_str());
}

BtStr BtStr::pathToStore(const BtStr& var) const {
  return pathToStore(var, BtSystemEnv::shared());
}

bool BtStr::parseLeadingInt(unsigned* value, unsigned* end) const {
  const char* text = c_str();
  char* stop = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &stop, 10);
  if (errno == ERANGE) return false;
  if (value) *value = static_cast<unsigned>(parsed);
  if (end) *end = static_cast<unsigned>(stop - text);
  return true;
}

// --- Natural comparison and name numbering -----------------------------------------

int BtNaturalCompare(const BtStr& a, const BtStr& b) {
  if (a == b) return 0;
  if (a.isNull()) return -1;
  if (b.isNull()) return 1;

  std::string_view x(a.c_str());
  std::string_view y(b.c_str());
  for (;;) {
    const std::string_view::size_type dx = x.find_first_of("0123456789");
    const std::string_view::size_type dy = y.find_first_of("0123456789");
    if (dx == std::string_view::npos || dy == std::string_view::npos || dx != dy) {
      break;
    }
    const int before = sign(x.substr(0, dx).compare(y.substr(0, dy)));
    if (before != 0) return before;
    x.remove_prefix(dx);
    y.remove_prefix(dy);

    const std::string_view::size_type nx = digitRunLength(x);
    const std::string_view::size_type ny = digitRunLength(y);
    const int numbers = compareDigitRuns(x.substr(0, nx), y.substr(0, ny));
    if (numbers != 0) return numbers;
    x.remove_prefix(nx);
    y.remove_prefix(ny);
    if (x.empty() && y.empty()) return 0;
    if (x.empty()) return -1;
    if (y.empty()) return 1;
  }
  return sign(x.compare(y));
}

void BtSplitTrailingNumber(BtStr& stem, int* number, const BtStr& name) {
  int value = 1;
  if (name.isNull()) {
    stem.setNull();
  } else {
    const int digits = trailingDigitCount(name);
    stem = name.left(name.length() - digits);
    if (digits > 0) name.right(digits).toInt(&value);
  }
  if (number) *number = value;
}

BtStr BtIncrementName(const BtStr& name) {
  if (name.isNull()) return BtStr();
  const int digits = trailingDigitCount(name);
  if (digits == 0) return name + "2";

  // Decimal increment of the digit run, leading zeros dropped.
  std::string number(name.c_str() + name.length() - digits);
  number.erase(0, number.find_first_not_of('0'));
  int i = static_cast<int>(number.size()) - 1;
  while (i >= 0 && number[i] == '9') number[i--] = '0';
  if (i >= 0) {
    ++number[i];
  } else {
    number.insert(number.begin(), '1');
  }
  return name.left(name.length() - digits) + number.c_str();
}

// --- Splitting ------------------------------------------------------------------

BtDArray<BtStr> BtSplit(const BtStr& text, char sep) {
  BtDArray<BtStr> pieces;
  if (text.isNull()) return pieces;
  int start = 0;
  for (int i = 0; i < text.length(); ++i) {
    if (text[i] == sep) {
      pieces.append(text.mid(start, i - start));
      start = i + 1;
    }
  }
  pieces.append(text.mid(start, text.length() - start));
  return pieces;
}

BtDArray<BtStr> BtSplitLines(const BtStr& text) { return BtSplit(text, '\n'); }
