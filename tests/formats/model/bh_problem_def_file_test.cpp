/*
 * Checks the text form of a problem definition in both directions: written text is compared byte
 * for byte, and the reader is given good, damaged and cancelled input. sampleDefinition() and
 * kSampleText are two forms of one definition, so writing one and reading the other must agree.
 * Reader texts are put together in file order, which is header, variables, bodies, four marker
 * sections and includes, so damage sits in a known section. A failed read is judged by its return
 * value, by what the definition still holds and by the list of messages, which runs from the cause
 * outwards.
 */
#include "formats/model/bh_problem_def_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "formats/model/bh_problem_def.h"
#include "model_test_support.h"
#include "toolkit/core/bt_env.h"
#include "toolkit/core/bt_text_position.h"

namespace bh_problem_def_file_test {

namespace {

using model_test::ChainTest;
using model_test::messages;

const std::string kHeader = "Kel Problem Definition File\nv1.00\n";
// The counts are followed by the writer's exact words, since written text is compared with this.
// The reader takes a bare count as well, as several texts below show.
const std::string kNoMarkers =
    "  0    # real markers, marker#, pred type #, weight, body name\n"
    "  0    # fix markers, ID, weight, body name\n"
    "  0    # double markers, ID, double ID, weight, body name\n"
    "  0    # artificial pairs, pt1#, pt2#, weight, body1 name, body2 name\n";

// A definition touching every line format: mapping kinds, both type lines, a
// long (quoted) name, every marker kind and an include.
BhProblemDef sampleDefinition() {
  BhProblemDef def;
  BtDArray<BhPDDSysVar> vars;
  vars.append(BhPDDSysVar{1, "hip x"});
  vars.append(BhPDDSysVar{2, "hip y"});
  def.appendSysVars(vars);

  BhPDDBodyMap& hip = def.addBody("hip", "ReferenceSystemZero", 1);
  hip.type = 3;
  // Slots are counted from 0 and variables from 1, so this puts variable 1 in the first mapping
  // line.
  hip.setDirectMapping(0, 1);
  hip.setDirectMapping(1, 2);
  BhVarMapping combination;
  // A negative id announces a formula: -1 is a constant alone, and each step further down adds one
  // term, so -2 means one term and -3 two. This one is 0.5 + 2.0 * variable 1.
  combination.id = -2;
  combination.constant = 0.5f;
  combination.appendTerm(1, 2.0f);
  hip.setMapping(2, combination);
  BhVarMapping constant;
  constant.id = -1;
  constant.constant = -1.25f;
  // This call counts transformations from 1, unlike setMapping, so 4 fills the fourth mapping
  // line, the one written as -1 and -1.250000.
  hip.setTransformationMapping(4, constant);
  // Type 3 has both variable lines after the six mappings, first this one and then the type two
  // variable.
  hip.typeOneVar = 1;
  hip.typeTwoVar = 2;

  BhPDDBodyMap& thigh = def.addBody("a_rather_long_body_name1", "hip", 12);
  // The hip keeps the order a new body starts with, which is written 1 2 3 6 5 4. This body
  // differs, so the sample covers a changed order too.
  for (int i = 0; i < 6; ++i) thigh.order[i] = i + 1;

  def.appendRealMarker(BhPDDRealMarker(1, 0, 1.0f, "hip"));
  def.appendRealMarker(BhPDDRealMarker(2, 1, 0.5f, "a_rather_long_body_name1"));
  BtDArray<BhPDDFixMarker*> fix;
  BhPDDFixMarker fixMarker(3, 2.0f, "hip");
  // The array holds the address of a local object, and the definition outlives this function, so
  // the sample depends on the setter not keeping the pointer.
  fix.append(&fixMarker);
  def.setFixMarkers(fix);
  BtDArray<BhPDDDoubleMarker*> twin;
  BhPDDDoubleMarker doubleMarker(4, 5, 1.0f, "hip");
  twin.append(&doubleMarker);
  def.setDoubleMarkers(twin);
  def.appendArtificialMarker(BhPDDArtificialMarker(5, 6, 0.25f, "hip", "ReferenceSystemZero"));
  // A variable offset of -1 stands for no offset and leaves its line out of the text.
  def.addInclude("/tmp/arm.pdf", "_l", 10, -1);
  return def;
}

// Blanks count here. Short names are padded to 20 columns, and the name of 24 characters is put in
// quotes because the reader cuts unquoted fields by width. After each body line come its order,
// six mappings and, for type 3, two variable lines; a formula mapping is followed by its constant
// and its terms.
const std::string kSampleText =
    "Kel Problem Definition File\n"
    "v1.00\n"
    "  2    # of variables -- var num, description\n"
    "    1    hip x\n"
    "    2    hip y\n"
    "  2    # of bodies, body names, parent names, graphics #, type\n"
    " hip                 ReferenceSystemZero        1   3\n"
    "    1   2   3   6   5   4\n"
    "   1\n"
    "   2\n"
    "  -2\n"
    " 0.500000\n"
    "    1   2.000000\n"
    "  -1\n"
    " -1.250000\n"
    "   0\n"
    "   0\n"
    "   1\n"
    "   2\n"
    " \"a_rather_long_body_name1\" hip                       12   0\n"
    "    1   2   3   4   5   6\n"
    "   0\n"
    "   0\n"
    "   0\n"
    "   0\n"
    "   0\n"
    "   0\n"
    "  2    # real markers, marker#, pred type #, weight, body name\n"
    "    1   0   1.000    hip                 \n"
    "    2   1   0.500    \"a_rather_long_body_name1\" \n"
    "  1    # fix markers, ID, weight, body name\n"
    "    3   2.000  hip                 \n"
    "  1    # double markers, ID, double ID, weight, body name\n"
    "    4   5   1.000    hip                 \n"
    "  1    # artificial pairs, pt1#, pt2#, weight, body1 name, body2 name\n"
    "    5   6   0.250    hip                     ReferenceSystemZero \n"
    "INCLUDE {\n"
    "  FILE_NAME: /tmp/arm.pdf\n"
    "  BODY_NAME_SUFFIX: _l\n"
    "  BODY_ID_OFFSET: 10\n"
    "}\n";

std::string written(const BhProblemDef& def) {
  std::ostringstream out;
  // A refused write fails the calling test here but still returns what was written, so the
  // caller's comparison shows the text too.
  EXPECT_TRUE(def.write(out));
  return out.str();
}

// Reads text without include resolution; the chain tells the outcome.
bool readText(BhProblemDef& def, const std::string& text) {
  std::istringstream in(text);
  return def.readStream(in, false);
}

class ProblemDefFileTest : public ChainTest {};

TEST_F(ProblemDefFileTest, WritesEveryLineFormatByteForByte) {
  EXPECT_EQ(written(sampleDefinition()), kSampleText);
  EXPECT_TRUE(messages().empty());
}

TEST_F(ProblemDefFileTest, ReadsTheWrittenTextBackEqual) {
  BhProblemDef read;
  ASSERT_TRUE(readText(read, kSampleText)) << testing::PrintToString(messages());
  EXPECT_TRUE(read == sampleDefinition());
  EXPECT_EQ(read.bodies()[1]->name, "a_rather_long_body_name1");
  EXPECT_EQ(read.bodies()[0]->mappings[2].terms.count(), 1);
  // Writing the result again catches a lost value even if the comparison of the two objects does
  // not look at it.
  EXPECT_EQ(written(read), kSampleText);
}

TEST_F(ProblemDefFileTest, WriterRestoresTheStreamFormat) {
  std::ostringstream out;
  // The writer uses fixed notation with its own number of digits, six for mappings and three for
  // weights. If it left that on the stream, the 1.5 below would not come out as 1.50e+00, which is
  // eight characters.
  out << std::scientific << std::setprecision(2);
  sampleDefinition().write(out);
  out << 1.5;
  EXPECT_EQ(out.str().substr(out.str().size() - 8), "1.50e+00");
}

TEST_F(ProblemDefFileTest, IncludeRecordsWriteTheirOptionalEntries) {
  BhProblemDef def;
  // The body offset is written even when it is 0, whereas a variable offset of -1 drops its line.
  // This record has a default BtStr as suffix, and no suffix line appears for it.
  def.addInclude("/tmp/leg.pdf", BtStr(), 0, 3);
  def.addInclude("/tmp/arm.pdf", "", -2, -1);
  const std::string expected = kHeader +
                               "  0    # of variables -- var num, description\n"
                               "  0    # of bodies, body names, parent names, graphics #, type\n" +
                               kNoMarkers +
                               "INCLUDE {\n"
                               "  FILE_NAME: /tmp/leg.pdf\n"
                               "  BODY_ID_OFFSET: 0\n"
                               "  SYS_VAR_ID_OFFSET: 3\n"
                               "}\n"
                               "INCLUDE {\n"
                               "  FILE_NAME: /tmp/arm.pdf\n"
                               "  BODY_NAME_SUFFIX: \n"
                               "  BODY_ID_OFFSET: -2\n"
                               "}\n";
  EXPECT_EQ(written(def), expected);

  // A record read from a file always carries a suffix, the empty one at least.
  BhProblemDef read;
  ASSERT_TRUE(readText(read, expected));
  std::vector<std::string> suffixes;
  read.includes().forEach([&suffixes](const BhProblemDef::Include& include) {
    ASSERT_FALSE(include.bodyNameSuffix.isNull());
    suffixes.push_back(include.bodyNameSuffix.c_str());
  });
  EXPECT_EQ(suffixes, (std::vector<std::string>{"", ""}));
  EXPECT_TRUE(read.isIncludesOnly());
}

TEST_F(ProblemDefFileTest, IncludePathsUseTheDataDirectoryVariable) {
  const BtStr variable = dataDirVariableName();
  const char* old = std::getenv(variable.c_str());
  // The text is copied because setenv may invalidate the pointer from getenv. Later, old is used
  // just to tell whether the variable was set.
  const std::string saved = old != nullptr ? old : "";
  // The trailing slash checks that the writer joins the rest with a single slash, giving the
  // variable and then /model/arm.pdf.
  setenv(variable.c_str(), "/data/kel/", 1);

  BhProblemDef def;
  def.addInclude("/data/kel/model/arm.pdf", "", 0, -1);
  const std::string text = written(def);
  const std::string entry = std::string("  FILE_NAME: $") + variable.c_str() + "/model/arm.pdf\n";
  EXPECT_NE(text.find(entry), std::string::npos) << text;

  BhProblemDef read;
  EXPECT_TRUE(readText(read, text));
  read.includes().forEach([](const BhProblemDef::Include& include) {
    EXPECT_EQ(include.fileName, "/data/kel/model/arm.pdf");
  });

  // The environment belongs to the whole process, so tests that run later would see the changed
  // directory. A variable that was not set before is removed again, because an empty value is not
  // the same as none.
  if (old != nullptr) {
    setenv(variable.c_str(), saved.c_str(), 1);
  } else {
    unsetenv(variable.c_str());
  }
}

TEST_F(ProblemDefFileTest, WideBodyTypesStaySeparateFromTheId) {
  BhProblemDef def;
  // A number with four digits fills the type's column. Without a blank in front, 1 and 3943 would
  // run together as 13943 and be read as one id.
  def.addBody("hip", "ReferenceSystemZero", 1).type = 3943;
  def.addBody("leg", "hip", 123456789).type = -1000;
  const std::string text = written(def);
  EXPECT_NE(text.find(" hip                 ReferenceSystemZero        1 3943\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(" leg                 hip                 123456789 -1000\n"),
            std::string::npos)
      << text;

  BhProblemDef read;
  ASSERT_TRUE(readText(read, text)) << testing::PrintToString(messages());
  ASSERT_EQ(read.bodies().count(), 2);
  EXPECT_EQ(read.bodies()[0]->id, 1);
  EXPECT_EQ(read.bodies()[0]->type, 3943);
  EXPECT_EQ(read.bodies()[1]->id, 123456789);
  EXPECT_EQ(read.bodies()[1]->type, -1000);
  EXPECT_EQ(written(read), text);
}

TEST_F(ProblemDefFileTest, DescriptionsLongerThanTheReaderTakesAreRefused) {
  // 79 characters is the longest description that is written and read back. 80 is refused on both
  // sides, here by the writer and in the DescriptionTooLong case by the reader.
  const std::string fits(79, 'd');
  const std::string tooLong = fits + "x";
  BhProblemDef def;
  BtDArray<BhPDDSysVar> vars;
  vars.append(BhPDDSysVar{1, fits.c_str()});
  def.appendSysVars(vars);
  const std::string text = written(def);
  BhProblemDef read;
  ASSERT_TRUE(readText(read, text));
  EXPECT_EQ(read.sysVars()[0]->description, fits.c_str());

  vars.clear();
  vars.append(BhPDDSysVar{2, tooLong.c_str()});
  def.appendSysVars(vars);
  std::ostringstream out;
  EXPECT_FALSE(def.write(out));
  // Variable 1 and the header would be fine, but nothing has been written: the descriptions are
  // checked before the first byte goes out.
  EXPECT_EQ(out.str(), "");
  const std::string message =
      "The description of system variable 2 is longer than 79 characters: \"" + tooLong + "\".";
  EXPECT_EQ(messages(), std::vector<std::string>{message});

  model_test::TempDir dir;
  const std::string path = dir.path("long.pdf");
  EXPECT_FALSE(def.writeFile(path.c_str()));
  EXPECT_EQ(messages(), (std::vector<std::string>{message, message}));
  // A refused definition leaves no file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ProblemDefFileTest, BodyNamesTheReaderWouldTakeAsRepeatedAreRefused) {
  struct Case {
    const char* first;
    const char* second;
    const char* message;  // nullptr: written and read back
  };
  // Blanks and tabs around a name are lost in reading, so names that differ in nothing else would
  // meet as duplicates, which the reader rejects. Case is kept: hip and Hip are two bodies. The
  // message shows the name as it would be read, without the blank.
  const Case cases[] = {
      {"hip", "hip", "Multiple bodies would read back as \"hip\"."},
      {"hip", "hip ", "Multiple bodies would read back as \"hip\"."},
      {" hip", "hip", "Multiple bodies would read back as \"hip\"."},
      {"a_rather_long_body_name", "a_rather_long_body_name\t",
       "Multiple bodies would read back as \"a_rather_long_body_name\"."},
      {"hip", "hip_l", nullptr},
      {"hip", "Hip", nullptr},
  };
  model_test::TempDir dir;
  const std::string path = dir.path("bodies.pdf");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.first + "\" and \"" + c.second + "\"");
    // The cases share one test, and messages from the case before would spoil the comparison.
    globalErrorChain.clear();
    BhProblemDef def;
    def.addBody(c.first, "ReferenceSystemZero", 1);
    def.addBody(c.second, "ReferenceSystemZero", 2);
    std::ostringstream out;
    if (c.message == nullptr) {
      ASSERT_TRUE(def.write(out)) << testing::PrintToString(messages());
      // Pairs without a message must get through the reader too, since it has its own check for
      // repeated names.
      BhProblemDef read;
      EXPECT_TRUE(readText(read, out.str())) << testing::PrintToString(messages());
      continue;
    }
    std::filesystem::remove(path);
    {
      // The inner block closes the stream, so the old text is in the file before writeFile is
      // called.
      std::ofstream previous(path);
      previous << "previous";
    }
    EXPECT_FALSE(def.write(out));
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(def.writeFile(path.c_str()));
    EXPECT_EQ(messages(), (std::vector<std::string>{c.message, c.message}));
    // The refused write must not have truncated or replaced the file that was there.
    std::ifstream kept(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "previous");
  }
}

// --- Reader details -------------------------------------------------------------------

std::string bodySection(const std::string& bodies) {
  // The two variables set the upper bound for mapping ids, so 2 is the highest id a body may use
  // with this text.
  return kHeader + "  2    # of variables -- var num, description\n    1    a\n    2    b\n" +
         bodies;
}

const std::string kPlainBody =
    "  1    # of bodies\n"
    " hip                 ReferenceSystemZero        1   0\n"
    "    1   2   3   6   5   4\n"
    "   1\n   2\n   0\n   0\n   0\n   0\n";

TEST_F(ProblemDefFileTest, NameFieldsOfExactlyTwentyCharactersAbutTheNextField) {
  BhProblemDef def;
  // The name fills its 20 columns, a to t, and no blank divides it from the parent. The reader
  // must therefore cut by width; splitting at blanks would give one long name.
  const std::string text = bodySection(
                               "  1    # of bodies\n"
                               " abcdefghijklmnopqrstReferenceSystemZero        4   0\n"
                               "    1   2   3   6   5   4\n"
                               "   0\n   0\n   0\n   0\n   0\n   0\n") +
                           kNoMarkers;
  ASSERT_TRUE(readText(def, text)) << testing::PrintToString(messages());
  EXPECT_EQ(def.bodies()[0]->name, "abcdefghijklmnopqrst");
  EXPECT_EQ(def.bodies()[0]->parent, "ReferenceSystemZero");
}

TEST_F(ProblemDefFileTest, BodyLineLosesItsFirstCharacter) {
  BhProblemDef def;
  // The first column is a separator and is skipped whatever it holds, so hips turns into ips
  // instead of causing an error.
  const std::string text = bodySection(
                               "  1    # of bodies\n"
                               "hips                 ReferenceSystemZero        4   0\n"
                               "    1   2   3   6   5   4\n"
                               "   0\n   0\n   0\n   0\n   0\n   0\n") +
                           kNoMarkers;
  ASSERT_TRUE(readText(def, text)) << testing::PrintToString(messages());
  EXPECT_EQ(def.bodies()[0]->name, "ips");
}

TEST_F(ProblemDefFileTest, MappingIdsAreBoundedByTheNumberOfVariables) {
  BhProblemDef def;
  ASSERT_TRUE(readText(def, bodySection(kPlainBody) + kNoMarkers));
  // 2 equals the number of variables and is still allowed; 3 in the next text is one too many.
  EXPECT_EQ(def.bodies()[0]->mappings[1].id, 2);

  // The text ends at the bad mapping because the reader stops there. In the message the body name
  // still has its padding to 20 columns, as it stood in the field.
  const std::string tooHigh =
      "  1    # of bodies\n"
      " hip                 ReferenceSystemZero        1   0\n"
      "    1   2   3   6   5   4\n"
      "   3\n";
  EXPECT_FALSE(readText(def, bodySection(tooHigh)));
  EXPECT_EQ(messages(),
            (std::vector<std::string>{
                "Invalid system variable (3) specified for transformation.  The highest "
                "system variable is 2.",
                "Unable to read transformation 1 for body hip                 ."}));
}

TEST_F(ProblemDefFileTest, ConstantAndTermMappingsReadTheirAnnouncedParts) {
  BhProblemDef def;
  const std::string text = bodySection(
                               "  1    # of bodies\n"
                               " hip                 ReferenceSystemZero        1   3\n"
                               "    1   2   3   6   5   4\n"
                               "  -1\n 0.25\n"
                               "  -3\n -1.0\n    1   0.5\n    2   -0.5\n"
                               "   0\n   0\n   0\n   0\n"
                               "   2\n"
                               "   1\n") +
                           kNoMarkers;
  ASSERT_TRUE(readText(def, text)) << testing::PrintToString(messages());
  const BhPDDBodyMap& hip = *def.bodies()[0];
  EXPECT_EQ(hip.mappings[0].constant, 0.25f);
  EXPECT_EQ(hip.mappings[0].terms.count(), 0);
  EXPECT_EQ(hip.mappings[1].terms.count(), 2);
  EXPECT_EQ(hip.typeOneVar, 2);
  EXPECT_EQ(hip.typeTwoVar, 1);
  // Variables 1 and 2 each occur in the terms and again in the type lines, yet each is listed
  // once.
  EXPECT_EQ(model_test::toVector(hip.usedSysVarIds()), (std::vector<int>{1, 2}));
}

TEST_F(ProblemDefFileTest, TypeTwoBodyReadsOnlyTheTypeTwoLine) {
  BhProblemDef def;
  // One line follows the mappings. It must go to typeTwoVar and not be taken as the type one
  // variable.
  const std::string text = bodySection(
                               "  1    # of bodies\n"
                               " hip                 ReferenceSystemZero        1   2\n"
                               "    1   2   3   6   5   4\n"
                               "   0\n   0\n   0\n   0\n   0\n   0\n"
                               "   2\n") +
                           kNoMarkers;
  ASSERT_TRUE(readText(def, text)) << testing::PrintToString(messages());
  EXPECT_EQ(def.bodies()[0]->typeOneVar, 0);
  EXPECT_EQ(def.bodies()[0]->typeTwoVar, 2);
}

TEST_F(ProblemDefFileTest, MarkerSectionsOfCountZeroReadNothing) {
  BhProblemDef def;
  ASSERT_TRUE(readText(def, bodySection(kPlainBody) + kNoMarkers));
  EXPECT_EQ(def.markerCount(), 0);
  EXPECT_EQ(def.includes().count(), 0);
}

// The messages are in the order they were added, the cause first and the wider context after it.
// The full list is compared, so an extra or missing line of context fails the case.
struct ReadErrorCase {
  const char* name;
  std::string text;
  std::vector<std::string> messages;
};

// The marker sections given; the read is expected to stop in the last one.
std::string withMarkers(const std::string& real, const std::string& fix = "",
                        const std::string& twin = "", const std::string& artificial = "") {
  // The sections are joined in file order. To damage the third one, a case passes a count of 0 for
  // the first two; a section that is left out adds nothing, and the text ends there.
  return bodySection(kPlainBody) + real + fix + twin + artificial;
}

std::string withIncludes(const std::string& includes) {
  return bodySection(kPlainBody) + kNoMarkers + includes;
}

// Texts are cut off or damaged at the place named by the case. In OrderUnreadable the x is
// reported as transformation 0, which is outside the valid 1 to 6. 1e39 is beyond the range of
// float, about 3.4e38, so it counts as unreadable. A lower-case include is accepted as a key word:
// that case fails for the lack of a FILE_NAME.
std::vector<ReadErrorCase> readErrorCases() {
  const std::string vars = kHeader + "  2    # of variables\n    1    a\n    2    b\n";
  // The name field has its 20 columns, which is why the expected messages print hip with 17 blanks
  // after it. The type is 0; cases that need a variable line spell the body line out with type 1
  // or 2.
  const std::string head = " hip                 ReferenceSystemZero        1   0\n";
  const std::string order = "    1   2   3   6   5   4\n";
  return {
      {"NotAProblemDefinition",
       "Kel Model File\nv1.00\n",
       {"Invalid datafile header id.", "File is not a Kel Problem Definition File"}},
      {"WrongMajorVersion",
       "Kel Problem Definition File\nv2.00\n",
       {"Unsupported datafile version 2.00. Application uses version 1.00."}},
      {"NoVariableCount", kHeader + "many\n", {"Unable to read number of system variables."}},
      {"NegativeVariableCount", kHeader + "  -1\n", {"Unable to read number of system variables."}},
      {"VariableWithoutId", kHeader + "  1\n  x\n", {"Unable to read system variable id."}},
      {"DescriptionTooLong",
       kHeader + "  1\n  1    " + std::string(80, 'd') + "\n",
       {"Unable to read system variable description."}},
      {"NoBodyCount", vars + "  bodies\n", {"Unable to read number of bodies."}},
      {"NegativeBodyCount", vars + "  -3\n", {"Unable to read number of bodies."}},
      {"BodyNameMissing", vars + "  1\n ", {"Unable to read body name."}},
      {"UnclosedQuote",
       vars + "  1\n \"hip\n",
       {"Name has an opening quote but no closing quote.", "Unable to read body name."}},
      {"NoBlankAfterQuote",
       vars + "  1\n \"a_rather_long_body_name1\"ReferenceSystemZero\n",
       {"No space after closing quote around body name a_rather_long_body_name1.\n",
        "Unable to read body name."}},
      {"ParentMissing", vars + "  1\n hip                 ", {"Unable to read parent name."}},
      {"BodyIdMissing",
       vars + "  1\n hip                 ReferenceSystemZero   one\n",
       {"Unable to read body id and type number for body hip                 \n."}},
      {"OrderOutOfRange",
       vars + "  1\n" + head + "    1   2   3   7   5   4\n",
       {"Invalid transformation 7 specified in transformation order.",
        "Unable to read transformation order for body hip                 ."}},
      {"OrderUnreadable",
       vars + "  1\n" + head + "    1   2   x\n",
       {"Invalid transformation 0 specified in transformation order.",
        "Unable to read transformation order for body hip                 ."}},
      {"MappingIdMissing",
       vars + "  1\n" + head + order + "   1\n   x\n",
       {"Unable to read system variable id for mapping.",
        "Unable to read transformation 2 for body hip                 ."}},
      {"ConstantMissing",
       vars + "  1\n" + head + order + "  -1\n  c\n",
       {"Unable to constant for mapping.",
        "Unable to read transformation 1 for body hip                 ."}},
      {"TermVariableZero",
       vars + "  1\n" + head + order + "  -2\n 0.0\n    0   1.0\n",
       {"Invalid system variable (0) in linear combination term.",
        "Unable to read linear combination term 1.",
        "Unable to read transformation 1 for body hip                 ."}},
      {"TermVariableTooHigh",
       vars + "  1\n" + head + order + "  -3\n 0.0\n    1 1.0\n    3 1.0\n",
       {"Invalid system variable (3) in linear combination term.  The highest variable is 2.",
        "Unable to read linear combination term 2.",
        "Unable to read transformation 1 for body hip                 ."}},
      {"TermVariableMissing",
       vars + "  1\n" + head + order + "  -2\n 0.0\n    v\n",
       {"Unable to read system variable id for coefficient.",
        "Unable to read linear combination term 1.",
        "Unable to read transformation 1 for body hip                 ."}},
      {"CoefficientMissing",
       vars + "  1\n" + head + order + "  -2\n 0.0\n    1   c\n",
       {"Unable to read coefficient.", "Unable to read linear combination term 1.",
        "Unable to read transformation 1 for body hip                 ."}},
      {"CoefficientBeyondFloat",
       vars + "  1\n" + head + order + "  -2\n 0.0\n    1   1e39\n",
       {"Unable to read coefficient.", "Unable to read linear combination term 1.",
        "Unable to read transformation 1 for body hip                 ."}},
      {"TypeOneMissing",
       vars + "  1\n hip                 ReferenceSystemZero        1   1\n" + order +
           "   0\n   0\n   0\n   0\n   0\n   0\n",
       {"Unable to read type one variable"}},
      {"TypeTwoMissing",
       vars + "  1\n hip                 ReferenceSystemZero        1   2\n" + order +
           "   0\n   0\n   0\n   0\n   0\n   0\n t\n",
       {"Unable to read type two variable"}},
      {"EmptyBodyName",
       vars + "  1\n                     ReferenceSystemZero        7   0\n" + order +
           "   0\n   0\n   0\n   0\n   0\n   0\n",
       {"Body with ID 7 has no name."}},
      {"EmptyParentName",
       vars + "  1\n hip                                        7   0\n" + order +
           "   0\n   0\n   0\n   0\n   0\n   0\n",
       {"Body with ID 7 has no parent name."}},
      {"DuplicateBodyName",
       vars + "  2\n" + head + order + "   0\n   0\n   0\n   0\n   0\n   0\n" +
           " hip                 hip                        2   0\n" + order +
           "   0\n   0\n   0\n   0\n   0\n   0\n",
       {"Multiple bodies are named \"hip\"."}},
      {"RealCountMissing", withMarkers("  r\n"), {"Unable to read number of Real markers."}},
      {"RealCountNegative",
       withMarkers("  -1\n"),
       {"The number of Real markers must be specified by a positive integer."}},
      {"RealRecordShort",
       withMarkers("  1\n    1   0\n"),
       {"Unable to read Real marker ID, prediction type and weight."}},
      {"RealBodyMissing",
       withMarkers("  1\n    1   0   1.000"),
       {"Unable to read Real marker body name."}},
      {"FixCountMissing", withMarkers("  0\n", "  f\n"), {"Unable to read number of Fix markers."}},
      {"FixCountNegative",
       withMarkers("  0\n", "  -2\n"),
       {"The number of Fix markers must be specified by a positive integer."}},
      {"FixRecordShort",
       withMarkers("  0\n", "  1\n    1\n"),
       {"Unable to read Fix marker ID and weight."}},
      {"FixBodyMissing",
       withMarkers("  0\n", "  1\n    1   1.000  "),
       {"Unable to read Fix marker body name."}},
      {"DoubleCountMissing",
       withMarkers("  0\n", "  0\n", "  d\n"),
       {"Unable to read number of Double markers."}},
      {"DoubleCountNegative",
       withMarkers("  0\n", "  0\n", "  -1\n"),
       {"The number of Double markers must be specified by a positive integer."}},
      {"DoubleRecordShort",
       withMarkers("  0\n", "  0\n", "  1\n    1   2\n"),
       {"Unable to read Double marker ID, double ID and weight."}},
      {"DoubleBodyQuoteOpen",
       withMarkers("  0\n", "  0\n", "  1\n    1   2   1.000    \"hip\n"),
       {"Name has an opening quote but no closing quote.",
        "Unable to read Double marker body name."}},
      {"ArtificialCountMissing",
       withMarkers("  0\n", "  0\n", "  0\n", "  a\n"),
       {"Unable to read number of artificial markers."}},
      {"ArtificialCountNegative",
       withMarkers("  0\n", "  0\n", "  0\n", "  -1\n"),
       {"The number of Artificial markers must be specified by a positive integer."}},
      {"ArtificialRecordShort",
       withMarkers("  0\n", "  0\n", "  0\n", "  1\n    1   2\n"),
       {"Unable to read Artificial marker IDs and weight."}},
      {"ArtificialFirstBodyMissing",
       withMarkers("  0\n", "  0\n", "  0\n", "  1\n    1   2   1.000"),
       {"Unable to read Artificial marker body name."}},
      {"ArtificialSecondBodyMissing",
       withMarkers("  0\n", "  0\n", "  0\n", "  1\n    1   2   1.000    hip                 "),
       {"Unable to read Artificial marker other body name."}},
      {"UnexpectedKeyword", withIncludes("EXCLUDE {\n}\n"), {"Unexpected key word \"EXCLUDE\"."}},
      {"IncludeWithoutFileName",
       withIncludes("include {\n  BODY_ID_OFFSET: 2\n}\n"),
       {"No FILE_NAME specified.", "Unable to read include section."}},
      {"IncludeUnknownEntry",
       withIncludes("INCLUDE {\n  FILE_NAME: a\n  SIDE: l\n}\n"),
       {"Unexpected key word \"SIDE\".", "Unable to read INCLUDE section."}},
      {"IncludeBadOffset",
       withIncludes("INCLUDE {\n  FILE_NAME: a\n  SYS_VAR_ID_OFFSET: six\n}\n"),
       {"Invalid integer value.", "Invalid value for SYS_VAR_ID_OFFSET.",
        "Unable to read INCLUDE section."}},
      {"IncludeUnclosed",
       withIncludes("INCLUDE {\n  FILE_NAME: a\n"),
       {"Hit end of file without reading '}' for tag INCLUDE"}},
  };
}

class ProblemDefReadErrorTest : public ChainTest,
                                public testing::WithParamInterface<ReadErrorCase> {};

TEST_P(ProblemDefReadErrorTest, ReportsExactMessages) {
  BhProblemDef def;
  EXPECT_FALSE(readText(def, GetParam().text));
  EXPECT_EQ(messages(), GetParam().messages);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProblemDefReadErrorTest, testing::ValuesIn(readErrorCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProblemDefFileTest, FailedRecordKeepsTheCompleteRecordsOfItsSection) {
  BhProblemDef def;
  // The count promises three markers, and the second breaks at x. The first is complete and stays,
  // as does the body read before it, so a failed read leaves a partly filled definition.
  EXPECT_FALSE(readText(def, withMarkers("  3\n    1   0   1.000    hip\n    2   x\n")));
  ASSERT_EQ(def.realMarkers().count(), 1);
  EXPECT_EQ(def.realMarkers()[0]->id, 1);
  EXPECT_EQ(def.bodies().count(), 1);
}

TEST_F(ProblemDefFileTest, IncludeErrorKeepsNoRecord) {
  BhProblemDef def;
  // Unlike the real markers above, includes are all or nothing: the first record is complete, yet
  // it is not kept when the second one has a bad offset.
  EXPECT_FALSE(readText(def, withIncludes("INCLUDE {\n  FILE_NAME: a\n}\n"
                                          "INCLUDE {\n  FILE_NAME: b\n  BODY_ID_OFFSET: x\n}\n")));
  EXPECT_EQ(def.includes().count(), 0);
  EXPECT_EQ(def.bodies().count(), 1);
}

TEST_F(ProblemDefFileTest, CancelAfterTheFourthRecordKeepsFourVariables) {
  // The object is not passed to the reader, so it has to exist before the read starts. With 1 it
  // cancels at the first check, which comes after the fourth record: variables 5 and 6 are not
  // kept, and no second check is made.
  model_test::ScriptedCancel cancel(1);
  std::string text = kHeader + "  6    # of variables\n";
  for (int i = 1; i <= 6; ++i)
    text += "    " + std::to_string(i) + "    v" + std::to_string(i) + "\n";
  BhProblemDef def;
  EXPECT_FALSE(readText(def, text + "  0\n" + kNoMarkers));
  EXPECT_EQ(def.sysVars().count(), 4);
  EXPECT_EQ(cancel.calls(), 1);
  EXPECT_EQ(messages(), (std::vector<std::string>{"Canceled.", "WARNING: Read aborted."}));
}

TEST_F(ProblemDefFileTest, CancelCheckRunsAfterRecordsFourSevenAndTen) {
  // With 0 it does not cancel and serves as a counter. The first check comes after record 4 and
  // the next ones three records apart, after 7 and 10, so ten records give 3 calls; the empty
  // sections add none.
  model_test::ScriptedCancel never(0);
  std::string text = kHeader + "  10    # of variables\n";
  for (int i = 1; i <= 10; ++i)
    text += "    " + std::to_string(i) + "    v" + std::to_string(i) + "\n";
  BhProblemDef def;
  EXPECT_TRUE(readText(def, text + "  0\n" + kNoMarkers));
  EXPECT_EQ(never.calls(), 3);
}

// --- Files ----------------------------------------------------------------------------

TEST_F(ProblemDefFileTest, ReadsAFixtureFile) {
  BhProblemDef def;
  ASSERT_TRUE(def.read(model_test::fixture("arm.pdf").c_str(), false))
      << testing::PrintToString(messages());
  EXPECT_EQ(def.sysVars().count(), 3);
  EXPECT_EQ(def.bodies().count(), 2);
  EXPECT_EQ(def.realMarkers().count(), 2);
}

TEST_F(ProblemDefFileTest, MissingFileReportsTheOpenFailure) {
  BhProblemDef def;
  const std::string path = model_test::fixture("missing.pdf");
  EXPECT_FALSE(def.read(path.c_str(), true));
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"File does not exist.", "Unable to open \"" + path + "\"."}));
}

TEST_F(ProblemDefFileTest, BrokenFileAddsTheFileLevelMessage) {
  BhProblemDef def;
  const std::string path = model_test::fixture("bad_order.pdf");
  // The first two messages come from the broken record. Reading by path adds a last one with the
  // file name, which a missing file does not get because it already fails on opening.
  EXPECT_FALSE(def.read(path.c_str(), true));
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "Invalid transformation 9 specified in transformation order.",
                            "Unable to read transformation order for body upper_arm           .",
                            "Unable to read '" + path + "'."}));
}

// Lines beyond the bound end the read with the file and the line, wherever
// they stand (the lines before are read as numbers, fields and skips); a
// quoted body name is quoted up to 80 characters.
TEST_F(ProblemDefFileTest, LongLinesAndLongNames) {
  // One character beyond the bound, so the line is too long whatever stands before it.
  const std::string beyond(kBtMaxLineLength + 1, 'n');
  const std::string oneVariable =
      kHeader + "  1    # of variables -- var num, description\n    1    swing\n";
  const std::string noBodies = "  0    # of bodies, body names, parent names, graphics #, type\n";
  const std::string bodies = "  1    # of bodies, body names, parent names, graphics #, type\n";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> messages;  // "<path>" stands for the file's path
  };
  // The first two texts break the line bound. The last two stay below it and show how long names
  // are printed: 100 and 90 characters are cut to 80 and followed by three dots. In the quoted
  // name case the fourth dot ends the sentence.
  const std::vector<Case> cases = {
      {"quoted body name", oneVariable + bodies + " \"" + beyond + "\" x\n",
       {"Line 6 of '<path>' is longer than 1048576 characters.", "Unable to read body name.",
        "Unable to read '<path>'."}},
      {"include line", oneVariable + noBodies + kNoMarkers + "INCLUDE {\n  FILE_NAME: " + beyond,
       {"Line 11 of '<path>' is longer than 1048576 characters.", "Unable to read '<path>'."}},
      {"long quoted name", oneVariable + bodies + " \"" + std::string(100, 'q') + "\"x\n",
       {"No space after closing quote around body name " + std::string(80, 'q') + "....\n",
        "Unable to read body name.", "Unable to read '<path>'."}},
      {"long key word", oneVariable + noBodies + kNoMarkers + std::string(90, 'K') + ": 1\n",
       {"Unexpected key word \"" + std::string(80, 'K') + "...\".", "Unable to read '<path>'."}},
  };
  model_test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path("long.pdf");
    nadlet_test::writeFile(path, c.text);
    std::vector<std::string> expected = c.messages;
    for (std::string& message : expected) {
      // The path is not known until the temporary directory exists, so it replaces the placeholder
      // of six characters here. A message without the placeholder stays as it is.
      const std::size_t at = message.find("<path>");
      if (at != std::string::npos) message.replace(at, 6, path);
    }
    BhProblemDef def;
    EXPECT_FALSE(def.read(path.c_str(), true));
    EXPECT_EQ(messages(), expected);
    globalErrorChain.clear();
  }
}

TEST_F(ProblemDefFileTest, WriteFileWritesTheTextAndReportsUnwritablePaths) {
  model_test::TempDir dir;
  const std::string path = dir.path("sample.pdf");
  ASSERT_TRUE(sampleDefinition().writeFile(path.c_str()));
  EXPECT_EQ(nadlet_test::readFile(path), kSampleText);

  // The directory none is not created, so the file cannot be opened. Just the last message is
  // compared, and the check for an empty list comes first because back() needs an element.
  const std::string inMissingDir = dir.path("none/sample.pdf");
  EXPECT_FALSE(sampleDefinition().writeFile(inMissingDir.c_str()));
  ASSERT_FALSE(messages().empty());
  EXPECT_EQ(messages().back(), "File \"" + inMissingDir + "\" is unwritable.");
}

TEST_F(ProblemDefFileTest, HeaderHelpers) {
  std::ostringstream out;
  writeProblemDefinitionHeader(out);
  EXPECT_EQ(out.str(), kHeader);
  // The two header lines are enough to recognise the stream; no section has to follow. The bad
  // text has the same version, so its first line alone decides.
  std::istringstream good(kHeader);
  EXPECT_TRUE(isProblemDefinitionStream(good));
  std::istringstream bad("Kel Model File\nv1.00\n");
  EXPECT_FALSE(isProblemDefinitionStream(bad));
}

}  // namespace

}  // namespace bh_problem_def_file_test
