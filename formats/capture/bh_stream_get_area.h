// The characters a stream buffer holds ready (its get area), for readers that
// parse numbers in place instead of through istream extraction one at a time.
#ifndef NADLET_FORMATS_CAPTURE_BH_STREAM_GET_AREA_H
#define NADLET_FORMATS_CAPTURE_BH_STREAM_GET_AREA_H

#include <streambuf>

// The get-area members are protected in std::streambuf; a pointer to member
// formed through this derived class reaches them on any stream buffer.
class GetAreaAccess : public std::streambuf {
 public:
  static char* next(std::streambuf* sb) { return (sb->*&GetAreaAccess::gptr)(); }
  static char* end(std::streambuf* sb) { return (sb->*&GetAreaAccess::egptr)(); }
  // Consumes n characters of the get area (n at most what it holds).
  static void advance(std::streambuf* sb, int n) { (sb->*&GetAreaAccess::gbump)(n); }
};

#endif  // NADLET_FORMATS_CAPTURE_BH_STREAM_GET_AREA_H
