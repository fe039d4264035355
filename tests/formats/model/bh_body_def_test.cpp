/*
 * Checks how BhBodyDef reads and writes its text format, down to the exact bytes and error
 * messages. A definition built by hand is compared with the fixture model.bdf in both directions,
 * and broken texts are fed in to see which message appears and how much of the definition
 * survives. The problem definition is needed for parsing itself, since a body's type there decides
 * whether length and direction lines follow its matrix. Stream reads keep INCLUDE blocks as
 * entries, while read() on a path loads the named files, merges them and renumbers the markers.
 * Messages gather in the global chain, so tests that provoke several failures clear it in between.
 */
#include "formats/model/bh_body_def.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "formats/model/bh_model_support.h"
#include "formats/model/bh_problem_def.h"
#include "model_test_support.h"
#include "toolkit/core/bt_file.h"
#include "toolkit/core/bt_text_position.h"

namespace bh_body_def_test {

namespace {

using model_test::ChainTest;
using model_test::messages;

// pelvis (no type variables), thigh (type one), shin (type two), and the
// same two limbs with suffix "_l"; markers as in model.bdf.
BhProblemDef problemDefinition() {
  BhProblemDef def;
  def.addBody("pelvis", "ReferenceSystemZero", 1);
  // The type decides which lines follow the matrix: type one has a length and a direction, type
  // two a direction alone, and a body without a type neither.
  def.addBody("thigh", "pelvis", 2).type = 1;
  def.addBody("shin", "thigh", 3).type = 2;
  def.addBody("thigh_l", "pelvis", 4).type = 1;
  def.addBody("shin_l", "thigh_l", 5).type = 2;
  // Lists real markers alone and more bodies than model.bdf has. Reading still succeeds, because
  // read() and readStream() do not compare these counts.
  def.appendRealMarker(BhPDDRealMarker(1, 0, 1.0f, "pelvis"));
  def.appendRealMarker(BhPDDRealMarker(2, 0, 1.0f, "thigh"));
  def.appendRealMarker(BhPDDRealMarker(3, 0, 1.0f, "shin"));
  return def;
}

BhBDMarker marker(int number, float x, float y, float z) { return BhBDMarker{number, x, y, z}; }

// The content of model.bdf, built by hand.
BhBodyDef modelDefinition() {
  // Has to agree with the fixture in every value, because the tests compare both the written text
  // and the definition read from it.
  BhBodyDef def;
  def.setCameraCount(2);
  BhBDBody pelvis;
  pelvis.name = "pelvis";
  // Elements 12 to 14 hold the translation, which is the fourth matrix row in the file.
  pelvis.baseMatrix[14] = 100.0f;
  BhBDBody thigh;
  thigh.name = "thigh";
  // A quarter turn about z: x goes to y (rows act on row vectors).
  thigh.baseMatrix[0] = 0.0f;
  thigh.baseMatrix[1] = 1.0f;
  thigh.baseMatrix[4] = -1.0f;
  thigh.baseMatrix[5] = 0.0f;
  thigh.baseMatrix[12] = 10.0f;
  thigh.baseMatrix[14] = -40.0f;
  // Written as "  1.500000"; the zero-length test searches the fixture for exactly that text.
  thigh.typeOneLength = 1.5f;
  thigh.typeOneDirection[1] = 1.0f;
  BhBDBody shin;
  shin.name = "shin";
  // The length of this body is left alone, as a type-two body has no line for it and a value would
  // be lost on writing.
  shin.baseMatrix[14] = -42.5f;
  shin.typeOneDirection[2] = 1.0f;
  def.appendBody(pelvis);
  def.appendBody(thigh);
  def.appendBody(shin);
  def.appendRealMarker(marker(1, 0.5f, 1.25f, -3.0f));
  def.appendRealMarker(marker(2, -7.125f, 0.0f, 12.5f));
  def.appendRealMarker(marker(3, 0.001f, -0.25f, 3.75f));
  BhOwnedArray<BhBDMarker> fixed;
  fixed.appendCopy(marker(4, 1.0f, 2.0f, 3.0f));
  def.setFixedMarkers(fixed);
  BhOwnedArray<BhBDMarker> twin;
  twin.appendCopy(marker(5, -1.0f, -2.0f, -3.0f));
  def.setDoubleMarkers(twin);
  // Adds two separate markers, so the artificial array holds two entries for the one pair counted
  // in the file.
  def.appendArtificialPair(marker(6, 0.0f, 0.0f, 1.0f), marker(7, 0.0f, 0.0f, -1.0f));
  return def;
}

// Uses EXPECT because the ASSERT macros need a function returning void; the text is returned even
// when writing fails.
std::string written(const BhBodyDef& def, const BhProblemDef* pd) {
  std::ostringstream out;
  EXPECT_TRUE(def.write(out, pd));
  return out.str();
}

// Goes through readStream(), which is given no path. Messages therefore lack the closing "Unable
// to read" line with the file name that read() adds.
bool readText(BhBodyDef& def, const std::string& text, const BhProblemDef* pd,
              const char* suffix = "") {
  std::istringstream in(text);
  return def.readStream(in, pd, suffix);
}

std::vector<std::string> bodyNames(const BhBodyDef& def) {
  std::vector<std::string> names;
  for (const BhBDBody* body : def.bodies()) names.push_back(body ? body->name.c_str() : "<null>");
  return names;
}

std::vector<int> numbers(const BtArray<BhBDMarker*>& markers) {
  std::vector<int> result;
  // Follows the pointers unchecked: an array with empty slots must not be passed in.
  for (const BhBDMarker* m : markers) result.push_back(m->number);
  return result;
}

class BodyDefTest : public ChainTest {
 protected:
  // The test framework builds a new fixture object for each test, so the model text is read afresh
  // and no test sees another's changes.
  const BhProblemDef pd_ = problemDefinition();
  const std::string modelText_ = nadlet_test::readFile(model_test::fixture("model.bdf"));
};

TEST_F(BodyDefTest, WritesTheModelFileByteForByte) {
  // Fixes spacing, number format and trailing comments along with the values.
  EXPECT_EQ(written(modelDefinition(), &pd_), modelText_);
}

TEST_F(BodyDefTest, ReadsTheModelFileIntoTheSameDefinition) {
  BhBodyDef def;
  ASSERT_TRUE(def.read(model_test::fixture("model.bdf").c_str(), &pd_, true))
      << testing::PrintToString(messages());
  EXPECT_TRUE(def == modelDefinition());
  // Equality of definitions ignores the camera count, so it needs its own check.
  EXPECT_EQ(def.cameraCount(), 2);
  EXPECT_EQ(def.bodies()[0]->direction().z, 0.0f);  // no type flags: no direction line
  // Writing what was read must give back the same bytes, so nothing in the file is lost or
  // reformatted on the way.
  EXPECT_EQ(written(def, &pd_), modelText_);
  EXPECT_TRUE(messages().empty());
}

TEST_F(BodyDefTest, LocalMarkerPositionsOfABody) {
  BhBodyDef def;
  ASSERT_TRUE(def.read(model_test::fixture("model.bdf").c_str(), &pd_, true));
  // The problem definition knows which marker sits on which body, the body definition knows where.
  // The id joins the two: "thigh" gives marker 2, whose position is then looked up.
  const BtDArray<const BhPDDRealMarker*> onThigh = pd_.realMarkersOnBody("thigh");
  ASSERT_EQ(onThigh.count(), 1);
  const BhBDMarker* local = def.findMarker(onThigh[0]->id);
  ASSERT_NE(local, nullptr);
  const BtPoint position = local->position();
  EXPECT_EQ(position.x, -7.125f);
  EXPECT_EQ(position.y, 0.0f);
  EXPECT_EQ(position.z, 12.5f);
  EXPECT_EQ(def.findMarker(7)->z, -1.0f);  // second point of the pair
  // The numbers in the model end at 7, and an unknown number yields null, not an error.
  EXPECT_EQ(def.findMarker(8), nullptr);

  const BhBDBody* thigh = def.findBody("thigh");
  ASSERT_NE(thigh, nullptr);
  // Row k of the file is column k of the rotation: the file's first row
  // "0 -1 0" holds elements 0, 4 and 8.
  EXPECT_EQ(thigh->baseMatrix[0], 0.0f);
  // Elements 1 and 4 have opposite signs, so a reader that forgot to transpose would be caught
  // here.
  EXPECT_EQ(thigh->baseMatrix[1], 1.0f);
  EXPECT_EQ(thigh->baseMatrix[4], -1.0f);
  EXPECT_EQ(thigh->baseMatrix[13], 0.0f);
  EXPECT_EQ(thigh->baseMatrix[14], -40.0f);
  EXPECT_EQ(thigh->direction().y, 1.0f);
  // This lookup minds the case, whereas the writer's search in the problem definition does not.
  EXPECT_EQ(def.findBody("Thigh"), nullptr);
}

TEST_F(BodyDefTest, FindMarkerPrefersRealMarkers) {
  BhBodyDef def;
  def.appendRealMarker(marker(3, 1.0f, 0.0f, 0.0f));
  BhOwnedArray<BhBDMarker> fixed;
  // Both markers have number 3; x tells which of them was found.
  fixed.appendCopy(marker(3, 2.0f, 0.0f, 0.0f));
  def.setFixedMarkers(fixed);
  def.appendSecondMarker(marker(9, 0.0f, 0.0f, 0.0f));
  EXPECT_EQ(def.findMarker(3)->x, 1.0f);
  EXPECT_EQ(def.findMarker(9), nullptr);  // the second array is not searched
}

TEST_F(BodyDefTest, ReadingWithASuffixLooksUpTheSuffixedBody) {
  // Holds the length and direction lines because "thigh_l", the name looked up, is of type one.
  // With zero cameras and zero markers nothing but the four counts follows.
  const std::string text =
      "Kel Model File\nv1.00\n0    ; # of cameras\n1    ; # of bodies\n thigh\n"
      "  1 0 0\n  0 1 0\n  0 0 1\n  0 0 0\n  2.5\n  1 0 0\n"
      "0\n0\n0\n0\n";
  BhBodyDef def;
  ASSERT_TRUE(readText(def, text, &pd_, "_l")) << testing::PrintToString(messages());
  // The suffix serves the lookup alone; the stored name stays as it is in the text.
  EXPECT_EQ(def.bodies()[0]->name, "thigh");
  EXPECT_EQ(def.bodies()[0]->typeOneLength, 2.5f);

  // Same text, but the problem definition has no "thigh_r", and the message quotes the name with
  // its suffix.
  EXPECT_FALSE(readText(def, text, &pd_, "_r"));
  EXPECT_EQ(messages(),
            std::vector<std::string>{"The base matrix for body 'thigh_r' is given, but there is no "
                                     "such body in the problem definition."});
}

TEST_F(BodyDefTest, StopsAtAZeroLengthKeepingTheBodiesBefore) {
  std::string text = modelText_;
  // The replacement is as long as the original, ten characters, so the layout stays the same and
  // only the value is zero.
  text.replace(text.find("  1.500000"), 10, "  0.000000");
  BhBodyDef def;
  EXPECT_FALSE(readText(def, text, &pd_));
  EXPECT_EQ(messages(),
            std::vector<std::string>{"Body 'thigh' has a zero type one vector length."});
  // The array gets its three slots from the count line before the bodies are read. The failing
  // body and those after it stay null, so callers must expect null entries after a failed read.
  EXPECT_EQ(bodyNames(def), (std::vector<std::string>{"pelvis", "<null>", "<null>"}));
  EXPECT_EQ(def.cameraCount(), 2);
  EXPECT_TRUE(def.realMarkers().isEmpty());
}

TEST_F(BodyDefTest, ZeroBodiesWriteMarkersAtFullPrecision) {
  BhBodyDef def;
  def.appendRealMarker(marker(1, 1.23456f, -0.5f, 1000.0f));
  // Marker coordinates are written without padding zeros, as in -0.5 and 1000, whereas matrix and
  // vector values have six decimals. The blank after "fixed points" is part of the format. With
  // zero cameras no further line follows the marker.
  EXPECT_EQ(written(def, &pd_),
            "Kel Model File\nv1.00\n"
            "0    ; # of cameras\n"
            "0    ; # of bodies\n"
            "1    ; # of real points\n"
            "  1   1.23456   -0.5   1000\n"
            "0    ; # of fixed points \n"
            "0    ; # of double points\n"
            "0    ; # of artificial pairs\n");
}

TEST_F(BodyDefTest, WritesIncludeBlocksAndReadsThemBack) {
  BhBodyDef def;
  BhBodyDef::Include left{"/data/left.bdf", "_l"};
  // Without a suffix the BODY_NAME_SUFFIX line is left out altogether, not written with an empty
  // value.
  BhBodyDef::Include plain{"/data/plain.bdf", BtStr()};
  def.includes().appendCopy(left);
  def.includes().appendCopy(plain);
  const std::string text = written(def, &pd_);
  EXPECT_EQ(text.substr(text.find("INCLUDE")),
            "INCLUDE {\n  FILE_NAME: /data/left.bdf\n  BODY_NAME_SUFFIX: _l\n}\n"
            "INCLUDE {\n  FILE_NAME: /data/plain.bdf\n}\n");
  BhBodyDef read;
  // A stream read keeps the blocks as entries and does not open the files they name.
  ASSERT_TRUE(readText(read, text, &pd_));
  std::vector<std::string> suffixes;
  read.includes().forEach([&suffixes](const BhBodyDef::Include& include) {
    suffixes.push_back(include.bodyNameSuffix.c_str());
  });
  EXPECT_EQ(suffixes, (std::vector<std::string>{"_l", ""}));
}

TEST_F(BodyDefTest, IncludeBlockAtTheVeryEndIsTaken) {
  BhBodyDef def;
  // No line break follows the closing brace, so the block has to be completed by the end of the
  // input.
  ASSERT_TRUE(readText(def, modelText_ + "INCLUDE {\n  FILE_NAME: /x.bdf\n}", &pd_))
      << testing::PrintToString(messages());
  EXPECT_EQ(def.includes().count(), 1);
}

TEST_F(BodyDefTest, UnpairedArtificialEntriesAreNotWritten) {
  model_test::TempDir dir;
  BhBodyDef def;
  // Goes around appendArtificialPair(), which adds two points at a time and so could not produce
  // an odd count.
  def.artificialMarkers().appendCopy(marker(1, 0.0f, 0.0f, 0.0f));
  const std::string path = dir.path("odd.bdf");
  EXPECT_FALSE(def.writeFile(path.c_str(), &pd_));
  EXPECT_EQ(messages(), std::vector<std::string>{
                            "The body def holds 1 artificial marker points, which do not form "
                            "pairs; it cannot be written."});
  // The pair check comes before the file is opened, so a refused write leaves nothing on disk.
  EXPECT_FALSE(fileExists(path.c_str()));
}

TEST_F(BodyDefTest, WriteFileWritesTheText) {
  model_test::TempDir dir;
  const std::string path = dir.path("model.bdf");
  ASSERT_TRUE(modelDefinition().writeFile(path.c_str(), &pd_));
  EXPECT_EQ(nadlet_test::readFile(path), modelText_);
  // The folder "no" was never made, so opening the file fails. The message sought is the newest,
  // at the back of the list.
  EXPECT_FALSE(modelDefinition().writeFile(dir.path("no/model.bdf").c_str(), &pd_));
  EXPECT_EQ(messages().back(), "File \"" + dir.path("no/model.bdf") + "\" is unwritable.");
}

TEST_F(BodyDefTest, WriterTakesTypeLinesFromACaseInsensitiveLookup) {
  BhProblemDef pd;
  // Differs from the body's name in case alone and is of type two, so a match shows up as a
  // direction line without the length 3 set below.
  pd.addBody("THIGH", "ReferenceSystemZero", 1).type = 2;
  BhBodyDef def;
  BhBDBody thigh;
  thigh.name = "thigh";
  thigh.typeOneLength = 3.0f;
  def.appendBody(thigh);
  BhBDBody other;
  // A body absent from the problem definition does not stop the writer: written() expects success,
  // and the body's name still appears.
  other.name = "unknown";
  def.appendBody(other);
  const std::string text = written(def, &pd);
  // The matrix was never set, so this first row comes from the default.
  EXPECT_NE(text.find(" thigh\n  1.000000    0.000000    0.000000\n"), std::string::npos);
  // The first row here is the translation, with wider gaps, the second the direction. The next
  // body's name follows at once, so no length line can have slipped in between.
  EXPECT_NE(
      text.find("  0.000000    0.000000    0.000000\n  0.000000  0.000000  0.000000\n unknown"),
      std::string::npos)
      << text;  // a direction line but no length line for a type-two body
}

// --- Reader errors -------------------------------------------------------------------

struct ReadErrorCase {
  // Becomes part of the test name, so it has to be unique and made of letters and digits.
  const char* name;
  std::string text;
  std::vector<std::string> messages;
};

// Ends after a camera count of zero, so the next line is the body count and real markers need no
// camera lines.
const std::string kHead = "Kel Model File\nv1.00\n0    ; # of cameras\n";
// A complete body without a type, hence without vector lines: whatever is appended is read as the
// count of real points.
const std::string kPelvis = "1    ; # of bodies\n pelvis\n  1 0 0\n  0 1 0\n  0 0 1\n  0 0 0\n";

std::vector<ReadErrorCase> readErrorCases() {
  const std::string notValid = "Not a valid Kel Model File.";
  // The cases follow the order of the format, and an input is sound up to the spot its case is
  // about. Header failures add a general second message, while a failing count or value leaves
  // one. Bodies and rows are numbered from 1 in the messages. The value 1e40 is well formed but
  // exceeds the range of a float, about 3.4e38. Key words are quoted as spelled in the text, so
  // "Include" is accepted and comes back in that form.
  return {
      {"EmptyInput", "", {"Unable to read Header Identification.", notValid}},
      {"WrongMagic",
       "Kel Problem Definition File\nv1.00\n",
       {"Invalid datafile header id.", notValid}},
      {"NoVersion", "Kel Model File\n", {"Unable to read version number.", notValid}},
      {"VersionNotANumber", "Kel Model File\nvx\n", {"Unable to read version number.", notValid}},
      {"WrongMajorVersion",
       "Kel Model File\nv2.50\n",
       {"Unsupported datafile version 2.50. Application uses version 1.00.", notValid}},
      {"NoCameraCount", "Kel Model File\nv1.00\nnone\n", {"Unable to read number of bodies."}},
      {"NoBodyCount", kHead + "x\n", {"Unable to read number of bodies."}},
      {"NegativeBodyCount", kHead + "-1\n", {"Unable to read number of bodies."}},
      {"BodyCountBeyondTheFile",
       kHead + "2000000000\n pelvis\n",
       {"Unable to read number of bodies."}},
      {"BodyCountOnTheLastLine", kHead + "2000000000", {"Unable to read number of bodies."}},
      {"NoBodyName",
       kHead + "2\n pelvis\n  1 0 0\n  0 1 0\n  0 0 1\n  0 0 0\n",
       {"Unable to read body name of body #2."}},
      {"ShortRow",
       kHead + "1\n pelvis\n  1 0 0\n  0 1 0\n  0 0\n",
       {"Unable to read transformation row 3 for 'pelvis'."}},
      {"RowBeyondFloat",
       kHead + "1\n pelvis\n  1e40 0 0\n",
       {"Unable to read transformation row 1 for 'pelvis'."}},
      {"UnknownBody",
       kHead + "1\n knee\n  1 0 0\n  0 1 0\n  0 0 1\n  0 0 0\n",
       {"The base matrix for body 'knee' is given, but there is no such body in the problem "
        "definition."}},
      {"NoLength",
       kHead + "1\n thigh\n  1 0 0\n  0 1 0\n  0 0 1\n  0 0 0\n  long\n",
       {"Unable to read vector length for 'thigh'."}},
      {"NoDirection",
       kHead + "1\n shin\n  1 0 0\n  0 1 0\n  0 0 1\n  0 0 0\n  1 0\n",
       {"Unable to read vector direction for 'shin'."}},
      {"NoRealCount", kHead + kPelvis + "real\n", {"Unable to read number of real points."}},
      {"NegativeRealCount", kHead + kPelvis + "-2\n", {"Unable to read number of real points."}},
      {"NoRealNumber",
       kHead + kPelvis + "1\n  one 0 0 0\n",
       {"Unable to read real marker number."}},
      {"NoRealPosition", kHead + kPelvis + "1\n  1 0 0\n", {"Unable to read real position."}},
      {"NoFixedCount", kHead + kPelvis + "0\nf\n", {"Unable to read number of fixed markers."}},
      {"NoFixedNumber", kHead + kPelvis + "0\n1\n  x\n", {"Unable to read fixed marker number."}},
      {"NoFixedPosition",
       kHead + kPelvis + "0\n1\n  1 0\n",
       {"Unable to read fixed marker position."}},
      {"NoDoubleCount", kHead + kPelvis + "0\n0\n", {"Unable to read number of double markers."}},
      {"NoDoubleNumber", kHead + kPelvis + "0\n0\n1\n", {"Unable to read double marker number."}},
      {"NoDoublePosition",
       kHead + kPelvis + "0\n0\n1\n  1 a b c\n",
       {"Unable to read double marker position."}},
      {"NoArtificialCount",
       kHead + kPelvis + "0\n0\n0\n",
       {"Unable to read number of artificial markers."}},
      {"NoSecondArtificialNumber",
       kHead + kPelvis + "0\n0\n0\n1\n  1 0 0 0\n",
       {"Unable to read artificial marker number."}},
      {"NoArtificialPosition",
       kHead + kPelvis + "0\n0\n0\n1\n  1 0 0 z\n",
       {"Unable to read artificial marker position."}},
      {"UnexpectedKeyword",
       kHead + kPelvis + "0\n0\n0\n0\nEXCLUDE {\n}\n",
       {"Unexpected key word \"EXCLUDE\"."}},
      {"IncludeWithoutFileName",
       kHead + kPelvis + "0\n0\n0\n0\nInclude {\n  BODY_NAME_SUFFIX: _l\n}\n",
       {"No FILE_NAME specified.", "Unable to read Include section."}},
      {"IncludeUnknownEntry",
       kHead + kPelvis + "0\n0\n0\n0\nINCLUDE {\n  FILE_NAME: a\n  BODY_ID_OFFSET: 1\n}\n",
       {"Unexpected key word \"BODY_ID_OFFSET\".", "Unable to read INCLUDE section."}},
      {"IncludeSyntax",
       kHead + kPelvis + "0\n0\n0\n0\nINCLUDE\n",
       {"No ':' or '{' following tag 'INCLUDE'."}},
  };
}

class BodyDefReadErrorTest : public ChainTest, public testing::WithParamInterface<ReadErrorCase> {};

TEST_P(BodyDefReadErrorTest, ReportsExactMessages) {
  const BhProblemDef pd = problemDefinition();
  BhBodyDef def;
  EXPECT_FALSE(readText(def, GetParam().text, &pd));
  // Compares the whole list, so an extra message fails the test as much as a missing one.
  EXPECT_EQ(messages(), GetParam().messages);
}

// The second argument turns the case's name into the test's name, so a failure shows which input
// it was.
INSTANTIATE_TEST_SUITE_P(Cases, BodyDefReadErrorTest, testing::ValuesIn(readErrorCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream that cannot seek (as a compressed input) is read into memory
// first, so a huge body count is still measured against the data.
TEST_F(BodyDefTest, AHugeBodyCountFromAStreamThatCannotSeekIsRefused) {
  // Answers -1 to both ways of seeking, which is how a stream buffer reports that it has no
  // position.
  class NoSeekBuf : public std::stringbuf {
   public:
    using std::stringbuf::stringbuf;

   protected:
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
      return pos_type(off_type(-1));
    }
    pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(off_type(-1)); }
  };
  // The count appears once as the very last line without a line break and once with data after it;
  // both must be refused.
  for (const char* count : {"2000000000", "2000000000\n pelvis\n"}) {
    SCOPED_TRACE(count);
    globalErrorChain.clear();
    NoSeekBuf buffer(kHead + count);
    std::istream in(&buffer);
    BhBodyDef def;
    EXPECT_FALSE(def.readStream(in, &pd_, ""));
    EXPECT_EQ(messages(), std::vector<std::string>{"Unable to read number of bodies."});
    // The refusal comes before any slots are made, so no array of two billion entries is left
    // behind or even tried.
    EXPECT_TRUE(def.hasNoElements());
  }
}

TEST_F(BodyDefTest, FailedReadsClearTheDefinitionButKeepIncludeErrorsContent) {
  BhBodyDef def;
  EXPECT_FALSE(readText(def, kHead + kPelvis + "1\n  1 0 0\n", &pd_));
  // The body had been read in full, yet the unreadable marker position clears it too. That differs
  // from a failure inside the bodies, which keeps those before it.
  EXPECT_TRUE(def.hasNoElements());

  // Here the error lies in the include part, after all counts and markers, so what was read up to
  // there stays. The same object is used again, so the second read also starts from a cleared
  // definition.
  EXPECT_FALSE(readText(def, kHead + kPelvis + "1\n  1 0 0 0\n0\n0\n0\nINCLUDE\n", &pd_));
  EXPECT_EQ(def.bodies().count(), 1);
  EXPECT_EQ(def.realMarkers().count(), 1);
  EXPECT_EQ(def.includes().count(), 0);
}

TEST_F(BodyDefTest, CameraLinesAreSkippedWhateverTheyHold) {
  // Three cameras mean three lines after the real marker: "anything", an empty one and "# 4 5 6".
  // Blank and comment lines count as well; if they were skipped over, the zeros of the following
  // counts would be eaten.
  const std::string text = "Kel Model File\nv1.00\n3    ; # of cameras\n" + kPelvis +
                           "1\n  1 1 2 3\nanything\n\n# 4 5 6\n0\n0\n0\n";
  BhBodyDef def;
  ASSERT_TRUE(readText(def, text, &pd_)) << testing::PrintToString(messages());
  EXPECT_EQ(def.realMarkers()[0]->z, 3.0f);
}

TEST_F(BodyDefTest, CancelKeepsTheMarkersReadSoFar) {
  // Has to exist before the read starts, since it supplies the cancel request while the markers
  // are being read.
  model_test::ScriptedCancel cancel(1);
  std::string text = kHead + kPelvis + "6\n";
  for (int i = 1; i <= 6; ++i) text += "  " + std::to_string(i) + " 0 0 0\n";
  BhBodyDef def;
  EXPECT_FALSE(readText(def, text + "0\n0\n0\n", &pd_));
  // Six markers were announced and the read stops after four. Unlike a parse error, cancelling
  // keeps them, and the array is cut to the markers read: numbers() would otherwise meet empty
  // slots.
  EXPECT_EQ(numbers(def.realMarkers()), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(def.bodies().count(), 1);
  EXPECT_EQ(messages(), (std::vector<std::string>{"Canceled.", "WARNING: Read aborted."}));
}

TEST_F(BodyDefTest, FileLevelMessages) {
  BhBodyDef def;
  const std::string bad = model_test::fixture("bad_position.bdf");
  EXPECT_FALSE(def.read(bad.c_str(), &pd_, true));
  // The inner cause comes first, then read() adds the line with the path.
  EXPECT_EQ(messages(), (std::vector<std::string>{"Unable to read real position.",
                                                  "Unable to read '" + bad + "'."}));
  globalErrorChain.clear();
  const std::string missing = model_test::fixture("missing.bdf");
  EXPECT_FALSE(def.read(missing.c_str(), &pd_, true));
  // A file that cannot be opened gets a different second line than one that opens but does not
  // parse.
  EXPECT_EQ(messages(), (std::vector<std::string>{"File does not exist.",
                                                  "Unable to open \"" + missing + "\"."}));
  globalErrorChain.clear();
  EXPECT_TRUE(def.probeFile(model_test::fixture("model.bdf").c_str()));
  // A file of another kind is turned down by its header, and the reason stays in the chain. The
  // successful probe before it leaves no message.
  EXPECT_FALSE(def.probeFile(model_test::fixture("arm.pdf").c_str()));
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"Invalid datafile header id.",
                                      "Error reading '" + model_test::fixture("arm.pdf") + "'."}));
}

// The reader takes the file into memory first, a line at most
// kBtMaxLineLength long; its messages still name the file and its lines.
// Names and key words are quoted up to 80 characters.
TEST_F(BodyDefTest, LongLinesAndLongNames) {
  // One character more than a line may have, used as a body name and as a line within an include
  // block.
  const std::string beyond(kBtMaxLineLength + 1, 'n');
  const auto lines = [](const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  };
  // The position of the first line break equals the length of the first line, which the padding
  // below is computed from.
  const std::size_t headerEnd = modelText_.find('\n');
  std::string longHeader = modelText_;
  // Pads the header with blanks to kBtMaxLineLength + 1 characters; the text itself stays valid,
  // so the length is the sole reason to fail.
  longHeader.insert(headerEnd, kBtMaxLineLength + 1 - headerEnd, ' ');
  std::string longName = modelText_;
  // Replaces the leading blank and the name, seven characters, but not the line break, so the line
  // is exactly as long as the string put in.
  longName.replace(longName.find(" pelvis\n"), 7, beyond);
  std::string unknownName = modelText_;
  // A line well within the bound whose name exceeds the 80 characters quoted in messages.
  unknownName.replace(unknownName.find(" pelvis\n"), 7, " " + std::string(90, 'p'));
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> messages;  // "<path>" stands for the file's path
  };
  const std::vector<Case> cases = {
      {"header line", longHeader,
       {"Line 1 of '<path>' is longer than 1048576 characters.", "Unable to read '<path>'."}},
      {"body name line", longName,
       {"Line 5 of '<path>' is longer than 1048576 characters.", "Unable to read '<path>'."}},
      {"include line", modelText_ + "INCLUDE {\n" + beyond + "\n}\n",
       {"Line " + std::to_string(lines(modelText_) + 2) +
            " of '<path>' is longer than 1048576 characters.",
        "Unable to read '<path>'."}},
      {"unknown body", unknownName,
       {"The base matrix for body '" + std::string(80, 'p') +
            "...' is given, but there is no such body in the problem definition.",
        "Unable to read '<path>'."}},
      {"long key word", modelText_ + std::string(90, 'K') + ": 1\n",
       {"Unexpected key word \"" + std::string(80, 'K') + "...\".", "Unable to read '<path>'."}},
  };
  model_test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path("long.bdf");
    nadlet_test::writeFile(path, c.text);
    std::vector<std::string> expected = c.messages;
    // The path is known only once the temporary folder exists, so the placeholder is filled in
    // here; 6 is its length.
    for (std::string& message : expected) {
      const std::size_t at = message.find("<path>");
      if (at != std::string::npos) message.replace(at, 6, path);
    }
    BhBodyDef def;
    EXPECT_FALSE(def.read(path.c_str(), &pd_, true));
    EXPECT_EQ(messages(), expected);
    // Needed because the next round compares the complete list again.
    globalErrorChain.clear();
  }
}

// A header line of kBtMaxLineLength characters reads; at one more the
// reader stops right there, the rest of the input unread.
TEST_F(BodyDefTest, AnOverlongHeaderLineEndsTheReadWhereItIsMet) {
  const std::size_t headerEnd = modelText_.find('\n');
  const std::size_t bound = kBtMaxLineLength;
  for (const std::size_t length : {bound, bound + 1}) {
    SCOPED_TRACE(length);
    globalErrorChain.clear();
    std::string text = modelText_;
    // Inserts blanks before the line break until the line has exactly the wanted length.
    text.insert(headerEnd, length - headerEnd, ' ');
    std::istringstream in(text);
    // readStream() is not told a name. This object ties one to the stream, which is how the
    // message can speak of 'long.bdf'.
    const BtTextPosition position(in, "long.bdf");
    BhBodyDef def;
    const bool read = def.readStream(in, &pd_, "");
    if (length == bound) {
      EXPECT_TRUE(read);
      EXPECT_EQ(messages(), std::vector<std::string>{});
      BhBodyDef plain;
      // Read after the messages were checked, as a reference: the padded header must not change
      // which bodies are found.
      ASSERT_TRUE(readText(plain, modelText_, &pd_));
      EXPECT_EQ(bodyNames(def), bodyNames(plain));
    } else {
      EXPECT_FALSE(read);
      EXPECT_EQ(messages(), std::vector<std::string>{
                                "Line 1 of 'long.bdf' is longer than 1048576 characters."});
      // One character past the bound is enough to know the line is too long, and nothing beyond it
      // is taken. tellg() gives -1 on a failed stream, so the expectation also needs the stream to
      // be left without its fail bit.
      EXPECT_EQ(in.tellg(), std::streampos(kBtMaxLineLength + 1));
    }
  }
}

TEST_F(BodyDefTest, BodyCountCheckFollowsTheStrictFlag) {
  BhBodyDef def;
  // The problem definition has five bodies, so this count agrees and nothing is reported. The
  // check takes the count as an argument and needs no bodies in def.
  def.checkBodyCount(5, &pd_);
  EXPECT_TRUE(messages().empty());
  def.checkBodyCount(3, &pd_);
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "The number of bodies in this body def (3) does not match the number "
                            "of bodies in the given problem def (5).",
                            "The body def does not match the previously loaded problem def."}));
  globalErrorChain.clear();
  // Without the strict flag the same two texts appear as warnings, marked by a prefix.
  def.setStrict(false);
  def.checkBodyCount(3, &pd_);
  EXPECT_EQ(messages(),
            (std::vector<std::string>{
                "WARNING: The number of bodies in this body def (3) does not match the number "
                "of bodies in the given problem def (5).",
                "WARNING: The body def does not match the previously loaded problem def."}));
}

TEST_F(BodyDefTest, CheckedStreamReadsCompareTheBodyCount) {
  BhBodyDef def;
  std::istringstream in(modelText_);
  // The text parses, but its three bodies do not match the five of the problem definition. Plain
  // readStream() accepts the same input.
  EXPECT_FALSE(def.readStreamChecked(in, &pd_, false));
  EXPECT_EQ(messages().back(), "The body def does not match the previously loaded problem def.");

  globalErrorChain.clear();
  // A copy with the two "_l" bodies taken out leaves three, the number in the model text.
  BhProblemDef threeBodies = pd_;
  threeBodies.removeBodies([] {
    BtDArray<BtStr> names;
    names.append("thigh_l");
    names.append("shin_l");
    return names;
  }());
  def.setProblemDef(&threeBodies);
  // The first stream has been used up, so the text needs a new one.
  std::istringstream again(modelText_);
  // False does not mean failure here: the counts agree and no message is left, as the next line
  // checks.
  EXPECT_FALSE(def.readStreamBound(again, false));  // answers whether an error is newest
  EXPECT_TRUE(messages().empty());
  // Reading replaces the content but keeps the link to the problem definition.
  EXPECT_EQ(def.problemDef(), &threeBodies);
}

// --- Includes --------------------------------------------------------------------------

class BodyDefIncludeTest : public BodyDefTest {
 protected:
  model_test::TempDir dir_;
  // Returns the full path, which the tests need both for reading the file and for naming it in a
  // FILE_NAME line.
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = dir_.path(name);
    nadlet_test::writeFile(path, text);
    return path;
  }
};

TEST_F(BodyDefIncludeTest, IncludedMarkersAreRenumberedKindByKind) {
  // Names its bodies without a suffix, yet carries the vector lines of "thigh_l" and "shin_l", the
  // names looked up. It has one camera, so a line follows each real marker but not the fixed one.
  const std::string leg = file("leg.bdf",
                               "Kel Model File\nv1.00\n1    ; # of cameras\n2    ; # of bodies\n"
                               " thigh\n  1 0 0\n  0 1 0\n  0 0 1\n  0 0 -40\n  2\n  0 1 0\n"
                               " shin\n  1 0 0\n  0 1 0\n  0 0 1\n  0 0 -45\n  0 0 1\n"
                               "2\n  1 10 20 30\n  cam\n  2 40 50 60\n  cam\n1\n  3 7 8 9\n0\n0\n");
  const std::string top = file(
      "top.bdf", modelText_ + "INCLUDE {\n  FILE_NAME: " + leg + "\n  BODY_NAME_SUFFIX: _l\n}\n");
  BhBodyDef def;
  ASSERT_TRUE(def.read(top.c_str(), &pd_, true)) << testing::PrintToString(messages());
  EXPECT_EQ(bodyNames(def),
            (std::vector<std::string>{"pelvis", "thigh", "shin", "thigh_l", "shin_l"}));
  // Included markers join their own kind, so later kinds move up. Real 1 and 2 become 4 and 5. The
  // fixed marker 4 becomes 6 and the included 3 becomes 7. The double marker rises by the two real
  // and one fixed added, 5 to 8, and the artificial pair goes from 6, 7 to 9, 10.
  EXPECT_EQ(numbers(def.realMarkers()), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(numbers(def.fixedMarkers()), (std::vector<int>{6, 7}));
  EXPECT_EQ(numbers(def.doubleMarkers()), (std::vector<int>{8}));
  EXPECT_EQ(numbers(def.artificialMarkers()), (std::vector<int>{9, 10}));
  EXPECT_TRUE(def.markersConsecutive());
  const BhBDMarker* included = def.findMarker(5);
  ASSERT_NE(included, nullptr);
  // Number 5 was marker 2 in the included file; its position shows that the data moved along with
  // the new number.
  EXPECT_EQ(included->x, 40.0f);
  EXPECT_EQ(def.findMarker(7)->z, 9.0f);
  // A merged include is no longer listed, so writing the result would not pull the same file in a
  // second time. The camera count of 2 is not carried over either.
  EXPECT_EQ(def.includes().count(), 0);
  EXPECT_EQ(def.cameraCount(), 0);
  EXPECT_EQ(def.findBody("thigh_l")->typeOneLength, 2.0f);
}

TEST_F(BodyDefIncludeTest, FailingIncludeLeavesTheIncluderAsRead) {
  const std::string missing = dir_.path("gone.bdf");
  const std::string top =
      file("top.bdf", modelText_ + "INCLUDE {\n  FILE_NAME: " + missing + "\n}\n");
  BhBodyDef def;
  EXPECT_FALSE(def.read(top.c_str(), &pd_, true));
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"File does not exist.", "Unable to open \"" + missing + "\".",
                                      "Unable to include sub-body def data."}));
  // Nothing is merged unless the include loads: the includer's own bodies, camera count and
  // include entry are all still there, in contrast to the successful case.
  EXPECT_EQ(def.bodies().count(), 3);
  EXPECT_EQ(def.includes().count(), 1);
  EXPECT_EQ(def.cameraCount(), 2);
}

TEST_F(BodyDefIncludeTest, SelfIncludeFails) {
  const std::string self = dir_.path("self.bdf");
  // The file being read already counts as open, so the very first include that leads back to it is
  // refused.
  nadlet_test::writeFile(self, modelText_ + "INCLUDE {\n  FILE_NAME: " + self + "\n}\n");
  BhBodyDef def;
  EXPECT_FALSE(def.read(self.c_str(), &pd_, true));
  EXPECT_EQ(messages(), (std::vector<std::string>{"Body definition '" + self + "' includes itself.",
                                                  "Unable to include sub-body def data."}));
}

// A chain of distinct files: the include 65 levels below the first fails
// before it is read.
TEST_F(BodyDefIncludeTest, IncludesNestedMoreThan64DeepFail) {
  const auto level = [this](int k) { return dir_.path("level" + std::to_string(k) + ".bdf"); };
  // Writes level 0 to level 65. The last one names a file that is never made, which does not
  // matter because level 65 itself is refused before its include is seen.
  for (int k = 0; k <= 65; ++k) {
    nadlet_test::writeFile(level(k),
                           modelText_ + "INCLUDE {\n  FILE_NAME: " + level(k + 1) + "\n}\n");
  }
  BhBodyDef def;
  EXPECT_FALSE(def.read(level(0).c_str(), &pd_, true));
  ASSERT_FALSE(messages().empty());
  // The oldest message holds the cause. The levels above add theirs as the failure passes up, so
  // the newest one speaks of the include in general.
  EXPECT_EQ(messages().front(),
            "Body definition '" + level(65) + "' is nested more than 64 includes deep.");
  EXPECT_EQ(messages().back(), "Unable to include sub-body def data.");
}

// A sparse file stands for a large one: it is refused before it is read.
TEST_F(BodyDefIncludeTest, IncludedFilesBeyondTheByteLimitFail) {
  const std::string large = dir_.path("large.bdf");
  const std::string top = dir_.path("top.bdf");
  nadlet_test::writeFile(large, "");
  // Grows the empty file to one byte above the limit, 67108865 bytes, without writing that much
  // data.
  std::filesystem::resize_file(large, BhIncludeScope::kMaxIncludedBytes + 1);
  nadlet_test::writeFile(top, modelText_ + "INCLUDE {\n  FILE_NAME: " + large + "\n}\n");
  BhBodyDef def;
  EXPECT_FALSE(def.read(top.c_str(), &pd_, true));
  ASSERT_FALSE(messages().empty());
  EXPECT_EQ(messages().front(),
            "Body definition '" + large + "' exceeds the limit of 67108864 bytes of included files.");
  EXPECT_EQ(messages().back(), "Unable to include sub-body def data.");
}

TEST_F(BodyDefIncludeTest, MergeShiftsNumbersByTheOtherDefinitionsCounts) {
  BhBodyDef a;
  a.appendRealMarker(marker(1, 0, 0, 0));
  BhOwnedArray<BhBDMarker> fixed;
  fixed.appendCopy(marker(2, 0, 0, 0));
  a.setFixedMarkers(fixed);
  BhBodyDef b;
  b.appendRealMarker(marker(1, 0, 0, 0));
  b.appendRealMarker(marker(2, 0, 0, 0));
  b.appendArtificialPair(marker(3, 0, 0, 0), marker(4, 0, 0, 0));
  // Belongs to no numbered kind and must not reach the merged definition.
  b.appendSecondMarker(marker(9, 0, 0, 0));
  BhBDBody body;
  body.name = "x";
  // Both sources get a body named "x"; without the suffixes the merge would produce duplicate
  // names.
  a.appendBody(body);
  b.appendBody(body);
  BhBodyDef target;
  mergeBodyDefinitions(target, a, b, "_a", "_b");
  EXPECT_EQ(bodyNames(target), (std::vector<std::string>{"x_a", "x_b"}));
  // The real markers of b shift by the one real marker of a: 1, 2 become 2, 3.
  EXPECT_EQ(numbers(target.realMarkers()), (std::vector<int>{1, 2, 3}));
  // Two real markers from b now come before it, so 2 becomes 4.
  EXPECT_EQ(numbers(target.fixedMarkers()), (std::vector<int>{4}));
  // Here a contributes one real and one fixed marker ahead of the pair, so 3, 4 become 5, 6.
  EXPECT_EQ(numbers(target.artificialMarkers()), (std::vector<int>{5, 6}));
  EXPECT_TRUE(target.secondMarkers().isEmpty());
}

}  // namespace

}  // namespace bh_body_def_test
