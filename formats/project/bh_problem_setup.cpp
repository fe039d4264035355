/*
 * Reads a problem setup, a header followed by tagged entries, into a BhProblemSetup and manages
 * the Subject objects it owns. Reading goes down in levels: read opens the file, readStream takes
 * the top-level tags, readProblemSetupSubject parses the text of one SUBJECT section as a stream
 * of its own, and an IMU entry goes to the block or the one-line reader. Errors gather on
 * globalErrorChain while unknown tags are only printed and skipped. A false result can leave
 * entries read so far in the object.
 */
#include "formats/project/bh_problem_setup.h"

#include <iostream>
#include <utility>

#include "toolkit/core/bt_comp_stream.h"
#include "toolkit/core/bt_data_file_header.h"
#include "toolkit/core/bt_sstream.h"
#include "toolkit/core/bt_tag_reader.h"
#include "toolkit/core/bt_text_position.h"

// --- IMU -------------------------------------------------------------------------------

BhProblemSetup::Subject::IMU BhProblemSetup::Subject::IMU::blockDefaults() {
  // BODY_NAME and CALIBRATION keep what the default constructor gives them; only oneLineDefaults
  // sets all four strings to empty.
  IMU imu;
  imu.HOSTNAME = "";
  imu.ID = "";
  return imu;
}

BhProblemSetup::Subject::IMU BhProblemSetup::Subject::IMU::oneLineDefaults() {
  IMU imu;
  imu.HOSTNAME = "";
  imu.BODY_NAME = "";
  imu.CALIBRATION = "";
  imu.ID = "";
  return imu;
}

bool BhProblemSetup::Subject::IMU::operator==(const IMU& other) const {
  // The weights are compared exactly, without a tolerance.
  return ENABLED == other.ENABLED && HOSTNAME == other.HOSTNAME && BODY_NAME == other.BODY_NAME &&
         CALIBRATION == other.CALIBRATION && ORIENT_WEIGHT == other.ORIENT_WEIGHT &&
         POS_WEIGHT == other.POS_WEIGHT && ID == other.ID &&
         FIXED_WORLD_POS == other.FIXED_WORLD_POS &&
         FIXED_WORLD_ORIENT == other.FIXED_WORLD_ORIENT;
}

// --- Subjects --------------------------------------------------------------------------
// The one place that news and deletes Subjects: the array owns them.

BhProblemSetup::Subjects::Subjects(const Subjects& other) : BtDArray<Subject*>() {
  // The base starts out empty instead of being copied, because copying its pointers would give two
  // arrays the same Subjects to delete.
  copyFrom(other);
}

BhProblemSetup::Subjects::Subjects(Subjects&& other) noexcept
    : BtDArray<Subject*>(std::move(other)) {}

BhProblemSetup::Subjects& BhProblemSetup::Subjects::operator=(const Subjects& other) {
  // Without this test a self-assignment would delete the Subjects before copying them.
  if (this == &other) return *this;
  deleteAll();
  copyFrom(other);
  return *this;
}

BhProblemSetup::Subjects& BhProblemSetup::Subjects::operator=(Subjects&& other) noexcept {
  if (this == &other) return *this;
  // The base assignment knows nothing of ownership, so the Subjects held here must be deleted
  // before their pointers are replaced.
  clear();
  BtDArray<Subject*>::operator=(std::move(other));
  return *this;
}

BhProblemSetup::Subjects::~Subjects() { clear(); }

void BhProblemSetup::Subjects::append(std::unique_ptr<Subject> subject) {
  // The pointer is released only after the base has stored it, so the unique_ptr still deletes the
  // Subject if append throws.
  BtDArray<Subject*>::append(subject.get());
  subject.release();
}

void BhProblemSetup::Subjects::clear() {
  // Must come first, since the base's clear drops the pointers needed for deleting.
  deleteAll();
  BtDArray<Subject*>::clear();
}

// Deletes every Subject; the slots become null, storage and count stay.
void BhProblemSetup::Subjects::deleteAll() {
  for (Subject*& slot : static_cast<BtDArray<Subject*>&>(*this)) {
    // The slot is nulled before the delete, so that the array never holds a pointer to a destroyed
    // Subject.
    Subject* const subject = slot;
    slot = nullptr;
    delete subject;
  }
}

// Fills the (deleted or empty) slots with copies of the other's Subjects.
void BhProblemSetup::Subjects::copyFrom(const Subjects& other) {
  resize(other.count());
  for (int i = 0; i < other.count(); ++i) {
    // Each slot of other must hold a Subject, as it is dereferenced here; the copies are
    // independent of their sources.
    BtDArray<Subject*>::operator[](i) = new Subject(*other[i]);
  }
}

// --- Reading ---------------------------------------------------------------------------

namespace {

// Reads one field of an IMU. A field that does not scan leaves the IMU as it
// is; its message goes to a chain of its own and is dropped, so that neither
// it nor any message already on the global chain is reported.
class IMUFieldReader {
 public:
  IMUFieldReader(BhProblemSetup::Subject::IMU& imu, BtAbstractEnv& env) : imu_(imu), env_(env) {}

  // An integer flag (any value but 0 sets it) off the front of value.
  bool readFlag(BtStr& value, bool& field) {
    int number = 0;
    if (!scanInt(value, &number, &dropped_)) return false;
    // A flag of 2 counts as set here, whereas a SUBJECT's ENABLED accepts only 0 or 1.
    field = number != 0;
    return true;
  }

  bool readNumber(BtStr& value, float& field) { return scanFloat(value, &field, &dropped_); }

  // The one-line form: the fields in order, stopping at the first that fails.
  void readOneLine(BtStr value) {
    // With "1 {cam a} {hip} {c.cal} x", ENABLED, HOSTNAME, BODY_NAME and CALIBRATION are stored,
    // the scan stops at x, and both weights and ID keep their defaults.
    if (!readFlag(value, imu_.ENABLED)) return;
    if (!scanBracedToken(value, imu_.HOSTNAME, &dropped_)) return;
    if (!scanBracedToken(value, imu_.BODY_NAME, &dropped_)) return;
    // Scanned into a local so that CALIBRATION is set only from a complete token, after its
    // expansion.
    BtStr calibration;
    if (!scanBracedToken(value, calibration, &dropped_)) return;
    imu_.CALIBRATION = calibration.withEnvPathExpanded(env_);
    if (!readNumber(value, imu_.ORIENT_WEIGHT)) return;
    if (!readNumber(value, imu_.POS_WEIGHT)) return;
    // The result can be ignored because nothing follows; when the line ends before it, ID stays
    // empty.
    scanBracedToken(value, imu_.ID, &dropped_);
  }

 private:
  BhProblemSetup::Subject::IMU& imu_;
  BtAbstractEnv& env_;
  ErrorChain dropped_;
};

// An IMU block. A syntax error inside it replaces what was read by the
// syntax-error defaults; the tag reader's message stays on the chain.
// Answers false in that case.
bool readIMUBlock(const BtStr& body, BhProblemSetup::Subject::IMU& imu, BtAbstractEnv& env) {
  // Whatever the caller's IMU held is discarded first, so tags absent from the block end up with
  // the block defaults.
  imu = BhProblemSetup::Subject::IMU::blockDefaults();
  IMUFieldReader fields(imu, env);
  BtISStream in(body.isNull() ? "" : body.c_str());
  for (;;) {
    BtStr tag;
    BtStr value;
    if (!readTag(in, tag, value, nullptr, &globalErrorChain)) {
      imu = BhProblemSetup::Subject::IMU::syntaxErrorDefaults();
      return false;
    }
    // A null tag marks the regular end of the block, as opposed to the failed read above.
    if (tag.isNull()) return true;
    if (value.isNull()) value = "";

    if (tag == "ENABLED") {
      // The result is ignored on purpose of the format: a flag that does not scan keeps its
      // default and the block still counts as read.
      fields.readFlag(value, imu.ENABLED);
    } else if (tag == "HOSTNAME") {
      imu.HOSTNAME = value;
    } else if (tag == "BODY_NAME") {
      imu.BODY_NAME = value;
    } else if (tag == "CALIBRATION") {
      imu.CALIBRATION = value.withEnvPathExpanded(env);
    } else if (tag == "ORIENT_WEIGHT") {
      fields.readNumber(value, imu.ORIENT_WEIGHT);
    } else if (tag == "POS_WEIGHT") {
      fields.readNumber(value, imu.POS_WEIGHT);
    } else if (tag == "ID") {
      imu.ID = value;
    } else if (tag == "FIXED_WORLD_POS") {
      fields.readFlag(value, imu.FIXED_WORLD_POS);
    } else if (tag == "FIXED_WORLD_ORIENT") {
      fields.readFlag(value, imu.FIXED_WORLD_ORIENT);
    } else {
      std::cerr << "Unknown tag " << messageExcerpt(tag) << " in IMU section.\n";
    }
  }
}

BhProblemSetup::Subject::IMU readOneLineIMU(const BtStr& value, BtAbstractEnv& env) {
  BhProblemSetup::Subject::IMU imu = BhProblemSetup::Subject::IMU::oneLineDefaults();
  // A malformed line is not reported to the caller; it yields an IMU whose remaining fields are
  // defaults.
  IMUFieldReader(imu, env).readOneLine(value);
  return imu;
}

bool readSteadyCamera(BtStr value, BhProblemSetup::Subject::SteadyCamera& steady) {
  // All three values go through locals, so steady changes only when the whole entry is valid: "1
  // 0.5 2" is stored, while "2 0.5 2" and "1 0.5 -1" leave it untouched.
  int flag = 0;
  float first = 0.0f;
  float second = 0.0f;
  if (!scanInt(value, &flag) || !scanFloat(value, &first) || !scanFloat(value, &second)) {
    return false;
  }
  if ((flag != 0 && flag != 1) || first < 0.0f || second < 0.0f) return false;
  steady.enabled = flag != 0;
  steady.values[0] = first;
  steady.values[1] = second;
  return true;
}

}  // namespace

bool readProblemSetupSubject(std::istream& in, BhProblemSetup::Subject& subject,
                             BtAbstractEnv& env, std::ostream& messages) {
  // Set by errors that let reading go on, a bad STEADY_CAMERA or IMU block, so that later entries
  // are still checked; the result is then false at the end. Other errors return at once.
  bool failed = false;
  for (;;) {
    BtStr tag;
    BtStr value;
    bool isSingleValue = false;
    if (!readTag(in, tag, value, &isSingleValue, &globalErrorChain)) return false;
    if (tag.isNull()) return !failed;
    if (value.isNull()) value = "";

    if (tag == "PROJECT") {
      // The env parameter serves only the IMU calibration paths; this expansion is called without
      // it.
      subject.PROJECT = value.withEnvExpanded();
    } else if (tag == "SUBJECT_ID") {
      subject.SUBJECT_ID = value;
    } else if (tag == "ENABLED") {
      int enabled = 0;
      if (!value.toInt(&enabled) || (enabled != 0 && enabled != 1)) {
        pushGlobalError(BtStr("Invalid value for ENABLED"));
        return false;
      }
      subject.ENABLED = enabled != 0;
    } else if (tag == "REFERENCE_OFFSET") {
      BtStr rest = value;
      if (!scanVec3(rest, subject.REFERENCE_OFFSET, &globalErrorChain)) {
        pushGlobalError(BtStr("Invalid value for REFERENCE_OFFSET"));
        return false;
      }
    } else if (tag == "STEADY_CAMERA") {
      if (!readSteadyCamera(value, subject.STEADY_CAMERA)) {
        pushGlobalError(BtStr("Invalid value for STEADY_CAMERA"));
        failed = true;
      }
    } else if (tag == "IMU") {
      BhProblemSetup::Subject::IMU imu;
      if (isSingleValue) {
        imu = readOneLineIMU(value, env);
      } else if (!readIMUBlock(value, imu, env)) {
        failed = true;
      }
      // Appended even after a failed block, then holding the syntax-error defaults.
      subject.IMUs.append(imu);
    } else if (tag == "PATTERN") {
      subject.PATTERN = value.withEnvExpanded();
    } else if (tag == "TARGET_ANIM") {
      subject.TARGET_ANIM = value.withEnvExpanded();
    } else if (tag == "CHARMAP") {
      subject.CHARMAP = value.withEnvExpanded();
    } else if (tag == "ATTACHED_OBJECT") {
      subject.ATTACHED_OBJECT = value;
    } else {
      messages << "Unknown tag '" << messageExcerpt(tag) << "' in SUBJECT section.\n";
    }
  }
}

bool BhProblemSetup::readStream(std::istream& in, BtAbstractEnv& env, std::ostream& messages) {
  if (!readDataFileHeader(in, BtStr(kProblemSetupMagic), &globalErrorChain,
                          kProblemSetupVersion)) {
    return false;
  }
  for (;;) {
    BtStr tag;
    BtStr value;
    bool isSingleValue = false;
    if (!readTag(in, tag, value, &isSingleValue, &globalErrorChain)) return false;
    if (tag.isNull()) return true;
    if (value.isNull()) value = "";

    // A PROBLEM_NAME that opens a section falls through to the unknown keywords. When the name is
    // repeated, the last one wins.
    if (tag == "PROBLEM_NAME" && isSingleValue) {
      PROBLEM_NAME = value;
    } else if (tag == "SUBJECT") {
      if (isSingleValue) {
        pushGlobalError(BtStr("SUBJECT does not start a section."));
        return false;
      }
      // Held by a unique_ptr until it is complete, so a Subject that fails to read is destroyed
      // and never joins the array. Subjects already in the array stay, as nothing here clears it.
      auto subject = std::make_unique<Subject>();
      BtISStream section(value.c_str());
      if (!readProblemSetupSubject(section, *subject, env, messages)) return false;
      subjects.append(std::move(subject));
    } else {
      messages << "Unknown keyword " << messageExcerpt(tag) << "\n";
    }
  }
}

bool BhProblemSetup::read(const BtStr& path) {
  const char* name = path.isNull() ? "" : path.c_str();
  BtCompIFStream in(name, &globalErrorChain);
  if (!in.good()) return false;
  {
    const BtTextPosition position(in, name);
    if (!readStream(in, BtSystemEnv::shared(), std::cerr)) return false;
  }
  // A failing decompressor ends the data early, which the entries cannot
  // show; closing the stream tells.
  in.clear();
  // The clear just before matters: reading to the end can leave the stream's end and fail bits
  // set, and the test below would take those for a failed close.
  in.close();
  if (in.fail()) {
    pushGlobalErrorf("Unable to read \"%s\".", name);
    return false;
  }
  return true;
}

// --- String fields ---------------------------------------------------------------------

bool scanBracedToken(BtStr& value, BtStr& token, ErrorChain* chain) {
  // Takes one token off the front of value. From "{a b} 3" the closing brace is found at 4, so
  // token gets the 3 characters "a b" and value keeps " 3".
  if (value.isNull()) return false;
  skipBlanksAndComments(value, true);
  if (value.isNull() || value.length() == 0) return false;
  // Without a brace the token ends at white space, so only the braced form can contain blanks.
  if (value[0] != '{') return scanToken(value, " \t\n\r", token, chain);
  unsigned close = 0;
  // The first closing brace ends the token, as braces do not nest: "{a{b}c}" gives "a{b" and
  // leaves "c}". A missing one fails without adding a message to chain.
  if (!value.find('}', &close)) return false;
  // The token must be taken before value is cut, since it is read from value's own characters.
  token = BtStr(value.c_str() + 1, static_cast<int>(close) - 1);
  value = value.c_str() + close + 1;
  return true;
}
