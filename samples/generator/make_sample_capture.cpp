// Writes the repository's sample capture, or compares a calibration found
// from it with the calibration it was made from.
//
//   make_sample_capture <directory>
//       writes every file of the sample capture, and the calibration it is
//       made from (known.nadlet), into directory
//   make_sample_capture --compare <known nadlet> <found nadlet>
//       prints, per IMU, how far the found calibration lies from the known
//       one; exit status 1 when an IMU is missing or lies beyond the
//       sample's tolerances
//
// Exit status 2 for any other command line.

#include <cstring>
#include <iostream>

#include "samples/generator/sample_capture.h"

int main(int argc, char** argv) {
  if (argc == 2 && argv[1][0] != '-') {
    return sample::writeRepositorySample(argv[1]) ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "--compare") == 0) {
    return sample::compareWithKnown(argv[2], argv[3], std::cout) ? 0 : 1;
  }
  std::cerr << "Usage: make_sample_capture <directory>\n"
               "       make_sample_capture --compare <known nadlet> <found nadlet>\n";
  return 2;
}
