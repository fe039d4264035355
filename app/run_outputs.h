#pragma once

// The files a calibration run reads, each with its role, so that no output
// of the run replaces one of them.
//
// A run knows most of its inputs once it has read the project: the project
// itself, the files the project names (raw data, glob ids, camera
// calibration, problem definition, body definition) and the files found
// through it or given on the command line (stream timing, IMU data, problem
// setup, problem specification). Before it reads the capture's data, every
// output it will write (the calibration, the motion files) is held against
// them, and against the files it learns as it reads (the included
// definitions, the master IMU's calibration) once it knows them:
//   "The output <output> is the run's <role> file."
// with the role under which the input was added; the first input added that
// matches is named. A path that a reader may take in its compressed form
// (`BtResolveCompressedName`: name, name.gz, name.Z) counts under both
// names.
//
// Two paths name the same file (`sameFile`) when both exist and have the
// same device and inode, so that links of either kind count; otherwise when
// they are the same absolute path, "." and ".." resolved as text, or once
// the symbolic links of their directories are resolved and a symbolic link
// at the path itself is followed, also a dangling one: a save to the link
// writes its target.

#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"

// Whether the two paths name the same file (see the top of this file). Null
// or empty paths name no file.
bool sameFile(const BtStr& a, const BtStr& b);

// True unless the input at path, as a reader finds it (name, name.gz,
// name.Z), is a plain file that starts with a UTF-8 byte-order mark, which
// no format of a capture allows (an editor may add it); then false with
//   "The <role> file <path> starts with a UTF-8 byte-order mark (the bytes
//    EF BB BF), which the file's format does not allow: save it without
//    the mark."
// on chain. A compressed file is not looked into.
bool checkNoByteOrderMark(const BtStr& role, const BtStr& path, ErrorChain& chain);

class RunInputs {
 public:
  // Adds the input at path under role (for example "raw data"); a null or
  // empty path adds nothing.
  void add(const BtStr& role, const BtStr& path);

  // True when output is none of the inputs; otherwise false with "The output
  // <output> is the run's <role> file." on chain.
  bool checkOutput(const BtStr& output, ErrorChain& chain) const;

  // checkNoByteOrderMark for every input, in the order added; false at the
  // first that has the mark.
  bool checkNoByteOrderMarks(ErrorChain& chain) const;

 private:
  struct Input {
    BtStr role;
    BtStr path;
  };
  BtDArray<Input> inputs_;
};
