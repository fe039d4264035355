// The problem setup (extension "psf"): the subjects of a capture, the body of
// the kinematic model each IMU is mounted on, where each IMU's calibration
// lies, how strongly its orientation and position count, and whether its world
// position and orientation are fixed (the master IMU). The format is only read.
//
// File format (tag/value text; compressed variants are read through their
// decompressor):
//   Kel Problem Setup File             magic
//   v1.00                              any version 1.x
//   PROBLEM_NAME: <text>               as written; a later one replaces
//   SUBJECT {                          one Subject per block, in file order
//     PROJECT: <path>                  "$NAME" expanded (process environment)
//     SUBJECT_ID: <text>
//     ENABLED: 0 | 1                   the whole value
//     REFERENCE_OFFSET: x y z
//     STEADY_CAMERA: flag a b          flag 0 or 1, a and b not negative
//     PATTERN: <path>                  expanded like PROJECT
//     TARGET_ANIM: <path>              expanded like PROJECT
//     CHARMAP: <path>                  expanded like PROJECT
//     ATTACHED_OBJECT: <text>
//     IMU {                            block form, any subset in any order:
//       ENABLED: <int>                   != 0
//       HOSTNAME: <text>
//       BODY_NAME: <text>
//       CALIBRATION: <path>              expanded with the reader's
//                                        environment, trailing '/' of each
//                                        value removed
//       ORIENT_WEIGHT: <number>
//       POS_WEIGHT: <number>
//       ID: <text>
//       FIXED_WORLD_POS: <int>           != 0
//       FIXED_WORLD_ORIENT: <int>        != 0
//     }
//     IMU: enabled host body calibration orientWeight posWeight id
//                                      one-line form: whitespace-separated;
//                                      a string field may be written
//                                      "{text with blanks}"; fixed flags
//                                      cannot be given
//   }
// Each SUBJECT entry may repeat: a later one overwrites, IMU appends.
//
// Data model
//   BhProblemSetup: PROBLEM_NAME (BtStr, null until given), subjects
//     (BhProblemSetup::Subjects, file order).
//   Subjects: an owning array of Subject pointers; copies are deep.
//   Subject: PROJECT, ENABLED, REFERENCE_OFFSET[3], SUBJECT_ID, STEADY_CAMERA
//     (flag, two floats), PATTERN, TARGET_ANIM, CHARMAP, ATTACHED_OBJECT,
//     IMUs (BtDArray<Subject::IMU>, file order).
//   Subject::IMU: ENABLED, HOSTNAME, BODY_NAME, CALIBRATION, ORIENT_WEIGHT,
//     POS_WEIGHT, ID, FIXED_WORLD_POS, FIXED_WORLD_ORIENT. Its defaults depend
//     on how it was written:
//       field            block   one-line   block with a syntax error
//       ENABLED          false   false      false
//       HOSTNAME         ""      ""         null
//       BODY_NAME        null    ""         null
//       CALIBRATION      null    ""         null
//       ORIENT_WEIGHT    1.0     1.0        1.0
//       POS_WEIGHT       0.0     0.0        0.0
//       ID               ""      ""         null
//       FIXED_WORLD_*    false   false      false
//
// Messages. Errors go to globalErrorChain and end the reading; the Subject
// being read is dropped, Subjects read before it stay:
//   the data-file header's and the tag reader's messages,
//   "SUBJECT does not start a section.", "Invalid value for ENABLED",
//   "Invalid value for REFERENCE_OFFSET" (after the scanner's message),
//   "Invalid value for STEADY_CAMERA" (the SUBJECT block is read on; its
//   Subject is dropped at its end), "Unable to read \"<path>\"." (read: the
//   data ended in a read error such as a failing decompressor).
// Notes go to a stream, never to the chain: "Unknown keyword <name>\n" and
// "Unknown tag '<name>' in SUBJECT section.\n" to the message stream,
// "Unknown tag <name> in IMU section.\n" to the standard error stream.
// A number or string field of an IMU that does not scan leaves that field at
// its default and is not reported; messages already on the chain are kept.
// A one-line IMU stops at its first such field; the IMU is appended anyway.
#ifndef NADLET_FORMATS_PROJECT_BH_PROBLEM_SETUP_H
#define NADLET_FORMATS_PROJECT_BH_PROBLEM_SETUP_H

#include <iosfwd>
#include <memory>

#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_env.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"

inline constexpr char kProblemSetupMagic[] = "Kel Problem Setup File";
inline constexpr float kProblemSetupVersion = 1.0f;

class BhProblemSetup {
 public:
  class Subject {
   public:
    // One IMU; kept in a BtDArray (strings, floats and flags only).
    struct IMU {
      bool ENABLED = false;
      BtStr HOSTNAME;
      BtStr BODY_NAME;
      BtStr CALIBRATION;
      float ORIENT_WEIGHT = 1.0f;
      float POS_WEIGHT = 0.0f;
      BtStr ID;
      bool FIXED_WORLD_POS = false;
      bool FIXED_WORLD_ORIENT = false;

      // The defaults of the three columns of the table above; a
      // default-constructed IMU is the syntax-error one.
      static IMU blockDefaults();
      static IMU oneLineDefaults();
      static IMU syntaxErrorDefaults() { return IMU(); }

      // All nine fields equal: strings by value (null equals only null),
      // floats exactly.
      bool operator==(const IMU& other) const;
      bool operator!=(const IMU& other) const { return !(*this == other); }
    };

    struct SteadyCamera {
      bool enabled = false;
      float values[2] = {1.0f, 1.0f};  // never negative when read
    };

    // The defaults of a SUBJECT section: null strings, disabled, zero offset,
    // steady camera off with 1.0 and 1.0, no IMUs.
    Subject() = default;

    BtStr PROJECT;
    bool ENABLED = false;
    float REFERENCE_OFFSET[3] = {0.0f, 0.0f, 0.0f};
    BtStr SUBJECT_ID;
    SteadyCamera STEADY_CAMERA;
    BtStr PATTERN;
    BtStr TARGET_ANIM;
    BtStr CHARMAP;
    BtStr ATTACHED_OBJECT;
    BtDArray<IMU> IMUs;
  };

  // The Subjects in file order. The array owns every Subject it points to:
  // destroying or assigning it deletes them; copying it copies each Subject
  // (fields and IMUs) into a new one.
  class Subjects : private BtDArray<Subject*> {
   public:
    Subjects() = default;
    Subjects(const Subjects& other);
    Subjects(Subjects&& other) noexcept;
    // Self-assignment changes nothing; otherwise the owned Subjects are
    // deleted and the other's are copied.
    Subjects& operator=(const Subjects& other);
    Subjects& operator=(Subjects&& other) noexcept;
    ~Subjects() override;

    using BtDArray<Subject*>::count;
    using BtDArray<Subject*>::isEmpty;
    // The i-th Subject, 0 <= i < count().
    Subject* operator[](int i) const { return BtDArray<Subject*>::operator[](i); }
    Subject* const* begin() const { return BtDArray<Subject*>::begin(); }
    Subject* const* end() const { return BtDArray<Subject*>::end(); }

    // Takes ownership of subject and appends it.
    void append(std::unique_ptr<Subject> subject);
    // Deletes every Subject and empties the array.
    void clear();

   private:
    void deleteAll();
    void copyFrom(const Subjects& other);
  };

  BhProblemSetup() = default;

  // The i-th Subject, 0 <= i < subjects.count() (not checked).
  Subject* subject(int i) const { return subjects[i]; }

  // Opens path through BtCompIFStream (messages of the open on
  // globalErrorChain) and, when the open succeeded, reads it with readStream
  // over the process environment and the standard error stream. Entries are
  // appended to what the setup holds: pass a freshly constructed one. The
  // caller may judge success by the newest message of globalErrorChain; the
  // answer is true when this read pushed no error.
  bool read(const BtStr& path);

  // The header and the entries of in. Errors on globalErrorChain, notes on
  // messages. True when the input was read to its end without error.
  bool readStream(std::istream& in, BtAbstractEnv& env, std::ostream& messages);

  BtStr PROBLEM_NAME;
  Subjects subjects;
};

// Fills subject from the entries of one SUBJECT section's text. True when no
// error was pushed; false when the section ended at an error or held an
// invalid STEADY_CAMERA.
bool readProblemSetupSubject(std::istream& in, BhProblemSetup::Subject& subject,
                             BtAbstractEnv& env, std::ostream& messages);

// Takes the next string field off the front of value:
// - a null value fails;
// - leading whitespace is removed, and with it every following line that
//   begins with '#' and the whitespace after it; nothing left fails;
// - "{" starts a braced field: the token is the text up to the first '}' (no
//   nesting, may be empty) and the value keeps what follows it; no '}' fails;
// - otherwise the token runs up to the next blank, tab, '\n' or '\r'; the
//   value loses the token and that one delimiter (null when the token reached
//   its end).
// Only the last case can report: "Expecting token." on chain. On failure the
// token is unchanged, except that the last case sets it to "".
bool scanBracedToken(BtStr& value, BtStr& token, ErrorChain* chain = &globalErrorChain);

#endif  // NADLET_FORMATS_PROJECT_BH_PROBLEM_SETUP_H
