// Helpers of the fuzz targets whose readers take several files: the input
// split into the files' contents, and a scratch directory to hold them.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace fuzz_files {

// Parts of the input are separated by this line.
inline constexpr char kSeparator[] = "\n--8<--\n";

// The input cut at every separator; at most maxParts parts (the last one
// keeps any further separators).
inline std::vector<std::string> splitParts(const std::uint8_t* data, std::size_t size,
                                           std::size_t maxParts) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string separator(kSeparator);
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (parts.size() + 1 < maxParts) {
    const std::string::size_type at = input.find(separator, start);
    if (at == std::string::npos) break;
    parts.push_back(input.substr(start, at - start));
    start = at + separator.size();
  }
  parts.push_back(input.substr(start));
  return parts;
}

inline void check(bool condition, const char* target, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
  }
}

// One scratch directory for the whole run, removed at the end of the
// process. Its path is also exported as NADLET_FUZZ_DIR, so that inputs can
// name their sibling files as "$NADLET_FUZZ_DIR/<name>".
class ScratchDir {
 public:
  static ScratchDir& instance() {
    static ScratchDir dir;
    return dir;
  }

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  // Writes bytes to the named file; the path.
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string target = file(name);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    check(!out.fail(), "scratch directory", "cannot write a file");
    return target;
  }

  void remove(const std::string& name) const {
    std::error_code ignored;
    std::filesystem::remove(file(name), ignored);
  }

  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

 private:
  ScratchDir() {
    std::error_code ignored;
    std::string pattern =
        (std::filesystem::temp_directory_path(ignored) / "nadlet_fuzz_XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "scratch directory", "mkdtemp failed");
    path_ = pattern;
    ::setenv("NADLET_FUZZ_DIR", path_.c_str(), 1);
  }

  std::string path_;
};

// Swallows progress lines and reader notes.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

inline std::ostream& nullStream() {
  static NullBuffer buffer;
  static std::ostream stream(&buffer);
  return stream;
}

}  // namespace fuzz_files
