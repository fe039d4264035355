/*
 * Exercises the path from a project file to 3D marker positions and the storage of the resulting
 * frames. Project entries lead to definitions, raw globs, glob ids and a calibration; the reader
 * turns each identified glob into a ray, and two or more usable rays that meet give a marker its
 * position. A marker that can't be placed is flagged hidden and keeps the position already in the
 * caller's frame, so walking frames with one reused frame carries state forward. File-based tests
 * build a temporary project around fixtures, while synthetic ones assemble raw text, glob ids and
 * DLTs in memory. Failures are checked through error chains.
 */
#include "app/marker_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "formats/model/bh_body_def.h"
#include "formats/model/bh_problem_def.h"
#include "formats/project/bh_project.h"
#include "tests/support/test_support.h"

namespace marker_data_test {

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string fixture(const std::string& name) {
  return std::string(NADLET_TEST_DATA_DIR) + "/app/" + name;
}

using nadlet_test::messages;

// Copies into a standard vector so that gmock's container matchers can compare contents, order and
// length in one step.
template <class T>
std::vector<T> toVector(const BtDArray<T>& array) {
  return std::vector<T>(array.begin(), array.end());
}

// Compares within 1e-3 per coordinate, since reconstructed positions come from pixels given to
// four decimals and float arithmetic. The checks are non-fatal, so one wrong coordinate still lets
// the other two be reported.
void expectPosition(const Vector& v, float x, float y, float z, const std::string& what) {
  EXPECT_NEAR(v.x, x, 1e-3) << what;
  EXPECT_NEAR(v.y, y, 1e-3) << what;
  EXPECT_NEAR(v.z, z, 1e-3) << what;
}

// Sizes both arrays to the number of marker ids in use, with zero positions and hidden flags. The
// sizes have to match the ids: intersectRays ends the process on a mismatch, as the death test at
// the end shows.
MarkerFrame frameFor(int markers) {
  MarkerFrame frame;
  frame.positions.initSize(markers, Vector{});
  frame.visible.initSize(markers, false);
  return frame;
}

// The order given here fixes the slots of the results: with {1, 2, 4}, slot 2 of positions, flags
// and rays belongs to marker 4.
BtDArray<int> idsOf(std::initializer_list<int> values) {
  BtDArray<int> ids;
  for (int v : values) ids.append(v);
  return ids;
}

// The DLTs of the four cameras of markers_four_cameras.cal: every camera sees
// the point (25, -25, 25); the pixels of the target and of the origin are in
// the comments.
const std::vector<std::vector<float>> kDlts = {
    {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.01f},   // target (236, 276), origin (256, 256)
    {0, 0, 1, 0, 0, 1, 0, 0, 0.01f, 0, 0},    // target (276, 276), origin (256, 256)
    {-1, 0, 0, 0, 0, 0, 1, 0, 0, -0.01f, 0},  // target (236, 236), origin (256, 256)
    {-1, 0, 0, 1, 0, 1, 0, -2, 0, 0, 0.01f},  // target (244, 292), origin (266, 276)
};

// Cameras 1 to 4 with their DLTs, then `extra` cameras without one.
BhCalibrationData fourCameras(int extra = 0) {
  BhCalibrationData calibration;
  // The count covers the extra cameras, but the loop below sets DLTs for indices 0 to 3 only. With
  // extra = 1 the calibration therefore has five cameras and the fifth has no DLT. Indices here
  // start at 0, whereas glob-id records and error messages number the same cameras from 1.
  calibration.setCameraCount(4 + extra);
  for (int camera = 0; camera < 4; ++camera) {
    BtDArray<float> dlt;
    for (float v : kDlts[camera]) dlt.append(v);
    calibration.setDLT(camera, dlt);
  }
  return calibration;
}

// Parses the text form: the camera count, the frame count, then for each frame its number and,
// camera by camera, a glob count followed by that many glob lines. The check looks at the whole
// global chain, so messages left from an earlier step would fail it too; call this with the chain
// cleared.
BhRawData rawFromText(const std::string& text) {
  BhRawData raw;
  std::istringstream in(text);
  raw.readText(in);
  EXPECT_THAT(messages(globalErrorChain), IsEmpty()) << text;
  return raw;
}

// A glob-id set released when the test ends.
struct GlobIds {
  BhGlobIdSet set;
  ~GlobIds() { clearGlobIds(set); }
  // Adds one record for a frame and camera, both numbered from 1. The position of an id in the
  // list pairs it with the glob at the same position in the raw frame; an id of 0 leaves its glob
  // unassigned. Ids are narrowed to short, so they have to fit that range.
  void add(int frame, int camera, std::initializer_list<int> ids) {
    BhGIDFrameCam* record = addGidRecord(set, static_cast<std::uint32_t>(frame), camera,
                                         static_cast<int>(ids.size()));
    int i = 0;
    for (int id : ids) record->globIds[i++] = static_cast<short>(id);
  }
};

// A project file in a fresh directory naming the fixtures.
class ProjectFile {
 public:
  explicit ProjectFile(const std::string& entries) {
    // The directory name is made from the process id and the running test's name, which keeps
    // parallel test processes apart. Two objects alive in the same test share one take.prj, and
    // the later one overwrites it. The name comes from current_test_info(), which is null outside
    // a running test, so construct this only inside one.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("marker_data_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "take.prj").string();
    // The stream is local to the constructor, so it is flushed and closed before a test hands
    // path() to a reader.
    std::ofstream out(path_);
    out << "Kel Project File\nv3.00\n" << entries;
  }
  ~ProjectFile() { std::filesystem::remove_all(dir_); }
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path dir_;
  std::string path_;
};

// The closing newline matters because callers join entries by plain concatenation, and each has to
// stay on its own line.
std::string entry(const char* name, const char* file) {
  return std::string(name) + ": " + fixture(file) + "\n";
}

// The complete set of five entries. Failure tests pass a smaller selection to see which missing
// entry is reported.
std::string allEntries() {
  return entry("PROBLEM_DEF", "markers.pdf") + entry("BODY_DEF", "markers.bdf") +
         entry("RAW_DATA", "markers.raw") + entry("GLOB_IDS", "markers.gid") +
         entry("CALIBRATION", "markers_four_cameras.cal");
}

class MarkerDataTest : public ::testing::Test {
 protected:
  // The global chain outlives a single test, and many tests compare its entire contents. Clearing
  // it on both sides keeps messages from leaking in from an earlier test or out to a later one.
  void SetUp() override { globalErrorChain.clear(); }
  void TearDown() override { globalErrorChain.clear(); }
};

// --- Marker locals ------------------------------------------------------------------------

TEST_F(MarkerDataTest, LocalsOfTheBodysRealMarkersInProblemDefinitionOrder) {
  const ProjectFile project(allEntries());
  BtDArray<Vector> locals;
  BtDArray<int> ids;
  // Ids and locals are parallel arrays: locals[2] belongs to ids[2], which is marker 4 here.
  // Marker 3 is skipped because it belongs to the other body, read further down.
  ASSERT_TRUE(readMarkerLocals(locals, ids, project.path().c_str(), "hips", globalErrorChain));
  EXPECT_THAT(messages(globalErrorChain), IsEmpty());
  EXPECT_THAT(toVector(ids), ElementsAre(1, 2, 4));
  ASSERT_EQ(locals.count(), 3);
  expectPosition(locals[0], 0.5f, 1.25f, -3.0f, "marker 1");
  expectPosition(locals[1], -7.125f, 0.0f, 12.5f, "marker 2");
  expectPosition(locals[2], 10.0f, -20.0f, 30.0f, "marker 4");

  // The arrays still hold the three hips markers. Expecting exactly two ids afterwards shows that
  // a read replaces the old contents instead of appending to them.
  ASSERT_TRUE(readMarkerLocals(locals, ids, project.path().c_str(), "chest", globalErrorChain));
  EXPECT_THAT(toVector(ids), ElementsAre(3, 5));
  expectPosition(locals[1], 4.0f, 5.0f, 6.0f, "marker 5");
}

TEST_F(MarkerDataTest, LocalsNeedAProblemDefinitionABodyDefinitionAndEveryMarker) {
  struct Case {
    std::string entries;
    const char* body;
    const char* message;
  };
  // Each case takes away one requirement: the problem definition, the body definition, the named
  // body, and last a marker that the problem definition gives to hips but the body definition
  // lacks.
  const std::vector<Case> cases = {
      {entry("BODY_DEF", "markers.bdf"), "hips", "E: No probdef specified in project."},
      {entry("PROBLEM_DEF", "markers.pdf"), "hips", "E: No bodydef specified in project."},
      {allEntries(), "knee", "E: No body knee in the probdef."},
      {entry("PROBLEM_DEF", "markers.pdf") + entry("BODY_DEF", "markers_missing_marker.bdf"),
       "hips", "E: No marker 4 in the body def."},
  };
  for (const Case& c : cases) {
    globalErrorChain.clear();
    const ProjectFile project(c.entries);
    BtDArray<Vector> locals;
    BtDArray<int> ids;
    EXPECT_FALSE(readMarkerLocals(locals, ids, project.path().c_str(), c.body, globalErrorChain));
    ASSERT_THAT(messages(globalErrorChain), ::testing::Not(IsEmpty()));
    // The list starts with the newest message, so index 0 is the last one added. Messages that
    // came before it are left unchecked.
    EXPECT_EQ(messages(globalErrorChain)[0], c.message);
  }

  globalErrorChain.clear();
  BtDArray<Vector> locals;
  BtDArray<int> ids;
  // For an unreadable project the test asks merely for a failure that leaves an error as the
  // newest entry, without fixing its wording.
  EXPECT_FALSE(readMarkerLocals(locals, ids, fixture("no_such.prj").c_str(), "hips",
                                globalErrorChain));
  EXPECT_TRUE(globalErrorChain.newestIsError());
}

// Having no markers counts as success, not as an error: the call returns true, adds no message and
// leaves both arrays empty.
TEST_F(MarkerDataTest, ABodyWithoutMarkersGivesEmptyLocals) {
  BhProblemDef def;
  def.addBody("bare", kReferenceSystemZero, 1);
  const BhBodyDef bodyDef;
  BtDArray<Vector> locals;
  // A leftover element, there to show that the call empties the output even when it has nothing to
  // put in.
  locals.append(Vector{1, 2, 3});
  BtDArray<int> ids;
  EXPECT_TRUE(markerLocalsOfBody(locals, ids, def, bodyDef, "bare", globalErrorChain));
  EXPECT_EQ(locals.count(), 0);
  EXPECT_EQ(ids.count(), 0);
  EXPECT_THAT(messages(globalErrorChain), IsEmpty());
}

// --- Reading and walking the frames -----------------------------------------------------

TEST_F(MarkerDataTest, ReconstructsTheMarkersOfEveryFrame) {
  const ProjectFile project(allEntries());
  MarkerDataReader reader;
  ASSERT_TRUE(reader.read(project.path().c_str(), idsOf({1, 2, 4}), globalErrorChain));
  EXPECT_THAT(messages(globalErrorChain), IsEmpty());
  EXPECT_EQ(reader.markerCount(), 3);
  EXPECT_EQ(reader.rayCapacity(), 4);
  // Raw frames 1, 2 and 4 (see below).
  EXPECT_EQ(reader.frameCount(), 3);

  // One frame is reused for the whole walk, because a hidden marker keeps whatever position the
  // frame already holds. Frame numbers in it start at 0, so raw frames 1, 2 and 4 appear as 0, 1
  // and 3; a gap in the raw data stays visible as a gap in the numbers.
  MarkerFrame frame = frameFor(3);
  // Raw frame 1: the target seen by all four cameras, the origin by three;
  // marker 3 of another body and the id 0 contribute nothing.
  ASSERT_TRUE(reader.nextFrame(frame, globalErrorChain));
  EXPECT_EQ(frame.frameNumber, 0);
  EXPECT_THAT(toVector(frame.visible), ElementsAre(true, true, false));
  expectPosition(frame.positions[0], 25, -25, 25, "frame 0 marker 1");
  expectPosition(frame.positions[1], 0, 0, 0, "frame 0 marker 2");
  expectPosition(frame.positions[2], 0, 0, 0, "frame 0 marker 4 untouched");
  EXPECT_EQ(reader.frameRays()[0].count, 4);
  EXPECT_EQ(reader.frameRays()[1].count, 3);
  EXPECT_EQ(reader.frameRays()[2].count, 0);
  // Ray directions are expected to be normalised, checked here to within 1e-6 of length 1.
  const float* direction = reader.frameRays()[0].directions[0];
  EXPECT_NEAR(std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                        direction[2] * direction[2]),
              1.0, 1e-6);

  // Raw frame 2: the target seen by one camera only is not visible and keeps
  // its last position; a negative id and a raw glob beyond the record's ids
  // give no ray.
  frame.positions[1] = Vector{7, 7, 7};
  ASSERT_TRUE(reader.nextFrame(frame, globalErrorChain));
  EXPECT_EQ(frame.frameNumber, 1);
  EXPECT_THAT(toVector(frame.visible), ElementsAre(false, true, false));
  expectPosition(frame.positions[0], 25, -25, 25, "frame 1 marker 1 kept");
  expectPosition(frame.positions[1], 0, 0, 0, "frame 1 marker 2");
  EXPECT_EQ(reader.frameRays()[0].count, 1);
  EXPECT_THAT(messages(globalErrorChain), IsEmpty());

  // Raw frame 3 is missing. Raw frame 4: camera 3 lists more ids than it has
  // globs; the rays of cameras 1 and 2 stay, camera 4 comes too late.
  frame.positions[0] = Vector{};
  ASSERT_TRUE(reader.nextFrame(frame, globalErrorChain));
  EXPECT_EQ(frame.frameNumber, 3);
  EXPECT_THAT(toVector(frame.visible), ElementsAre(true, false, false));
  expectPosition(frame.positions[0], 25, -25, 25, "frame 3 marker 1");
  EXPECT_EQ(reader.frameRays()[0].count, 2);
  EXPECT_THAT(messages(globalErrorChain),
              ElementsAre("E: Frame 4 camera 3 has 1 globs in the raw data, but 2 globs in the "
                          "glob ID data."));

  // Raw frame 5 lies beyond the last frame with glob ids.
  EXPECT_FALSE(reader.nextFrame(frame, globalErrorChain));
  EXPECT_FALSE(reader.nextFrame(frame, globalErrorChain));

  // prepare rewinds.
  reader.prepare(idsOf({2}));
  MarkerFrame single = frameFor(1);
  ASSERT_TRUE(reader.nextFrame(single, globalErrorChain));
  EXPECT_EQ(single.frameNumber, 0);
  EXPECT_THAT(toVector(single.visible), ElementsAre(true));
}

// The caller names a body, and the reader looks up the ids itself. The path of the problem
// definition goes to the progress stream, apart from the error chain.
TEST_F(MarkerDataTest, ReadForBodyTakesTheIdsFromTheProblemDefinition) {
  const ProjectFile project(allEntries());
  MarkerDataReader reader;
  std::ostringstream progress;
  ASSERT_TRUE(reader.readForBody(project.path().c_str(), "hips", globalErrorChain, progress));
  EXPECT_EQ(progress.str(), "probdef_path: " + fixture("markers.pdf") + "\n");
  EXPECT_THAT(toVector(reader.markerIds()), ElementsAre(1, 2, 4));

  globalErrorChain.clear();
  MarkerDataReader other;
  EXPECT_FALSE(other.readForBody(project.path().c_str(), "knee", globalErrorChain, progress));
  EXPECT_THAT(messages(globalErrorChain), ElementsAre("E: No body knee in the probdef."));

  globalErrorChain.clear();
  // This project has the same path as the one above and overwrites it, so the first project must
  // not be read from here on.
  const ProjectFile withoutDef(entry("RAW_DATA", "markers.raw"));
  EXPECT_FALSE(other.readForBody(withoutDef.path().c_str(), "hips", globalErrorChain, progress));
  EXPECT_THAT(messages(globalErrorChain), ElementsAre("E: No probdef in the project."));
}

// Each of the first three calls has one more path than the call before and fails on the next
// missing one, which shows the order of the checks: raw data, glob ids, calibration. The expected
// list runs the other way because messages are listed newest first.
TEST_F(MarkerDataTest, ReadFilesNeedsThreePathsAndCameras) {
  BhProject project;
  MarkerDataReader reader;
  const BtDArray<int> ids = idsOf({1});
  EXPECT_FALSE(reader.readFiles(project, ids, globalErrorChain));
  project.RAW_DATA = fixture("markers.raw").c_str();
  EXPECT_FALSE(reader.readFiles(project, ids, globalErrorChain));
  project.GLOB_IDS = fixture("markers.gid").c_str();
  EXPECT_FALSE(reader.readFiles(project, ids, globalErrorChain));
  EXPECT_THAT(messages(globalErrorChain), ElementsAre("E: No calibration in the project.",
                                                      "E: No glob ids in the project.",
                                                      "E: No raw data in the project."));

  globalErrorChain.clear();
  project.CALIBRATION = fixture("markers_four_cameras.cal").c_str();
  ASSERT_TRUE(reader.readFiles(project, ids, globalErrorChain));
  // Loading again replaces the data (the calibration's camera count does not
  // bind the second read).
  ASSERT_TRUE(reader.readFiles(project, ids, globalErrorChain));
  // The count is the same after two loads, so the records were replaced; had they been added up,
  // there would be 26.
  EXPECT_EQ(reader.globIds().count(), 13);
  EXPECT_EQ(reader.calibration().cameraCount, 4);

  const std::string dir = ::testing::TempDir() + "/marker_data_no_cameras_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  {
    // Zero cameras and zero frames: well-formed text with nothing in it. The unnamed stream closes
    // at the end of the statement, so the file is complete before it is read.
    std::ofstream(dir + "/empty.raw") << "0\n0\n";
  }
  project.RAW_DATA = (dir + "/empty.raw").c_str();
  // The read returns false although the message is marked as a warning. Callers have to go by the
  // return value and not by the severity of the newest message.
  EXPECT_FALSE(reader.readFiles(project, ids, globalErrorChain));
  EXPECT_THAT(messages(globalErrorChain),
              ElementsAre("W: The raw data file '" + dir + "/empty.raw' holds no cameras."));
  std::filesystem::remove_all(dir);
}

// --- Rays from synthetic data --------------------------------------------------------------

TEST_F(MarkerDataTest, InconsistentRecordsNeverReadOutOfBounds) {
  // Five raw cameras, a calibration of four cameras plus one without a DLT.
  const BhRawData raw = rawFromText(
      "6\n1\n1\n"
      "2\n1 236.0000 276.0000\n1 236.0000 276.0000\n"  // camera 1: the target twice
      "1\n1 276.0000 276.0000\n"                       // camera 2
      "0\n0\n"                                         // cameras 3 and 4: nothing
      "1\n1 236.0000 276.0000\n"                       // camera 5: no DLT
      "1\n1 236.0000 276.0000\n");                     // camera 6: beyond the calibration
  GlobIds globIds;
  // The id is listed twice for one camera. Two rays from the same camera would say nothing about
  // depth, so one camera may give a marker one ray at most.
  globIds.add(1, 1, {1, 1});
  globIds.add(1, 2, {1});
  globIds.add(1, 5, {1});
  globIds.add(1, 6, {1});
  MarkerDataReader reader;
  reader.assign(raw, globIds.set, fourCameras(1), idsOf({1}));
  // Capacity follows the six cameras of the raw data, not the five of the calibration, although
  // cameras 5 and 6 end up giving no ray.
  EXPECT_EQ(reader.rayCapacity(), 6);

  MarkerFrame frame = frameFor(1);
  ASSERT_TRUE(reader.nextFrame(frame, globalErrorChain));
  // One ray from camera 1 (the repeated id is skipped) and one from camera 2.
  EXPECT_EQ(reader.frameRays()[0].count, 2);
  EXPECT_THAT(toVector(frame.visible), ElementsAre(true));
  expectPosition(frame.positions[0], 25, -25, 25, "target");
  EXPECT_THAT(messages(globalErrorChain), IsEmpty());
}

// A camera absent from the raw frame is treated as having 0 globs, so its two ids are too many and
// cause the message. The record comes last, so the rays of cameras 1 and 2 are already collected,
// and two are enough to place the marker.
TEST_F(MarkerDataTest, ARecordOfACameraTheRawFrameLacks) {
  const BhRawData raw = rawFromText(
      "2\n1\n1\n"
      "1\n1 236.0000 276.0000\n"
      "1\n1 276.0000 276.0000\n");
  GlobIds globIds;
  globIds.add(1, 1, {1});
  globIds.add(1, 2, {1});
  globIds.add(1, 7, {1, 2});
  MarkerDataReader reader;
  reader.assign(raw, globIds.set, fourCameras(), idsOf({1}));
  MarkerFrame frame = frameFor(1);
  ASSERT_TRUE(reader.nextFrame(frame, globalErrorChain));
  EXPECT_THAT(toVector(frame.visible), ElementsAre(true));
  EXPECT_THAT(messages(globalErrorChain),
              ElementsAre("E: Frame 1 camera 7 has 0 globs in the raw data, but 2 globs in the "
                          "glob ID data."));
}

// A glob whose coordinates are not finite gives no ray and no message. Camera 3 loses its ray
// first, leaving two and a visible marker; then camera 2 loses its ray as well, and one ray cannot
// fix a point.
TEST_F(MarkerDataTest, BlobsWithoutARayAreSkipped) {
  BhRawData raw = rawFromText(
      "3\n1\n1\n"
      "1\n1 236.0000 276.0000\n"
      "1\n1 276.0000 276.0000\n"
      "1\n1 236.0000 236.0000\n");
  // The value is written straight into the parsed data. Indices start at 0 here, so cameras[2] is
  // the camera that the glob-id record calls 3.
  raw.frames[0]->cameras[2]->globs[0].x = std::numeric_limits<float>::quiet_NaN();
  GlobIds globIds;
  globIds.add(1, 1, {1});
  globIds.add(1, 2, {1});
  globIds.add(1, 3, {1});
  MarkerDataReader reader;
  reader.assign(raw, globIds.set, fourCameras(), idsOf({1}));
  MarkerFrame frame = frameFor(1);
  ASSERT_TRUE(reader.nextFrame(frame, globalErrorChain));
  EXPECT_EQ(reader.frameRays()[0].count, 2);
  EXPECT_THAT(toVector(frame.visible), ElementsAre(true));
  expectPosition(frame.positions[0], 25, -25, 25, "target");

  // With the ray of camera 2 gone too, one ray is left: not visible.
  raw.frames[0]->cameras[1]->globs[0].y = std::numeric_limits<float>::infinity();
  // Assigning again hands the reader the changed globs and puts it back before the first frame,
  // which the previous nextFrame call had passed.
  reader.assign(raw, globIds.set, fourCameras(), idsOf({1}));
  frame = frameFor(1);
  ASSERT_TRUE(reader.nextFrame(frame, globalErrorChain));
  EXPECT_EQ(reader.frameRays()[0].count, 1);
  EXPECT_THAT(toVector(frame.visible), ElementsAre(false));
}

TEST_F(MarkerDataTest, WalkingStopsAtTheShorterOfRawDataAndGlobIds) {
  // One camera and two frames, numbered 1 and 2, each with 0 globs.
  const BhRawData raw = rawFromText("1\n2\n1\n0\n2\n0\n");
  GlobIds globIds;
  globIds.add(1, 1, {});
  // The glob ids reach far beyond the raw data, so the walk ends with the raw frames. Frame 2 has
  // no record at all and is still delivered: frames inside the range count even when nothing can
  // be placed in them.
  globIds.add(9000000, 1, {});
  MarkerDataReader reader;
  // With no ids, the default-constructed frame below already has the right size, zero.
  reader.assign(raw, globIds.set, fourCameras(), idsOf({}));
  EXPECT_EQ(reader.frameCount(), 2);
  MarkerFrame frame;
  ASSERT_TRUE(reader.nextFrame(frame, globalErrorChain));
  EXPECT_EQ(frame.frameNumber, 0);
  ASSERT_TRUE(reader.nextFrame(frame, globalErrorChain));
  EXPECT_EQ(frame.frameNumber, 1);
  EXPECT_FALSE(reader.nextFrame(frame, globalErrorChain));

  // A reader that was never given data behaves like an empty take and needs no special handling by
  // the caller.
  MarkerDataReader empty;
  EXPECT_EQ(empty.frameCount(), 0);
  EXPECT_FALSE(empty.nextFrame(frame, globalErrorChain));
}

// Two rays meet the minimum count, so it is the geometry that rejects them: both point along z
// from origins one unit apart, and no single point is closest to both.
TEST_F(MarkerDataTest, ParallelRaysDoNotPlaceAMarker) {
  MarkerDataReader::FrameRays rays;
  // Rays are built by hand in the reader's layout: one entry per marker, with origin and direction
  // arrays that give the capacity and a count that says how many of them are in use.
  rays.setSize(1);
  rays[0].origins.setSize(2);
  rays[0].directions.setSize(2);
  rays[0].count = 2;
  const float origins[2][3] = {{0, 0, 0}, {1, 0, 0}};
  for (int r = 0; r < 2; ++r) {
    for (int k = 0; k < 3; ++k) {
      rays[0].origins[r][k] = origins[r][k];
      rays[0].directions[r][k] = k == 2 ? 1.0f : 0.0f;
    }
  }
  BtDArray<Vector> positions;
  positions.append(Vector{4, 5, 6});
  BtDArray<bool> visible;
  // Starts as true, so the expected false proves that the flag is actively cleared while the
  // position stays at (4, 5, 6).
  visible.append(true);
  MarkerDataReader::intersectRays(rays, positions, visible, idsOf({1}));
  EXPECT_THAT(toVector(visible), ElementsAre(false));
  expectPosition(positions[0], 4, 5, 6, "kept");
}

// --- MarkerFrames ---------------------------------------------------------------------

// A frame numbered n with count positions (n, i, -i) and flags (i odd) and
// flagCount flags.
MarkerFrame numberedFrame(int n, int count, int flagCount) {
  // The values depend on n and i alone, so a value that lands in the wrong frame or slot is
  // noticed. For example, numberedFrame(7, 4, 3) has positions (7, 0, 0) to (7, 3, -3) and the
  // flags false, true, false.
  MarkerFrame frame;
  frame.frameNumber = n;
  for (int i = 0; i < count; ++i) {
    frame.positions.append(Vector{static_cast<float>(n), static_cast<float>(i), -1.0f * i});
  }
  for (int i = 0; i < flagCount; ++i) frame.visible.append(i % 2 == 1);
  return frame;
}

// Every value of the view equals the frame's, counts included.
void expectSameFrame(const MarkerFrameView& view, const MarkerFrame& frame,
                     const std::string& what) {
  EXPECT_EQ(view.frameNumber, frame.frameNumber) << what;
  // The counts are asserted first because the loops index both sides by the frame's counts. A
  // mismatch leaves this helper but not the calling test. Floats are compared exactly, since
  // stored or recomputed values should be identical and not merely close.
  ASSERT_EQ(view.positions.count(), frame.positions.count()) << what;
  ASSERT_EQ(view.visible.count(), frame.visible.count()) << what;
  for (int i = 0; i < frame.positions.count(); ++i) {
    EXPECT_EQ(view.positions[i].x, frame.positions[i].x) << what << " marker " << i;
    EXPECT_EQ(view.positions[i].y, frame.positions[i].y) << what << " marker " << i;
    EXPECT_EQ(view.positions[i].z, frame.positions[i].z) << what << " marker " << i;
  }
  for (int i = 0; i < frame.visible.count(); ++i) {
    EXPECT_EQ(view.visible[i], frame.visible[i]) << what << " marker " << i;
  }
}

TEST_F(MarkerDataTest, AllFramesAtOnceAreTheFramesOneAfterTheOther) {
  // A take long enough to be reconstructed in several parts, with raw frames
  // missing, markers seen by too few cameras (they keep the position of the
  // frame before, across the parts' borders too) and records with more ids
  // than globs, whose messages keep their frame order on any thread count.
  const int frames = 1200;
  std::string text = "4\n" + std::to_string(frames - 2) + "\n";
  GlobIds globIds;
  const float targets[4][2] = {{236, 276}, {276, 276}, {236, 236}, {244, 292}};
  const float origins[4][2] = {{256, 256}, {256, 256}, {256, 256}, {266, 276}};
  char line[96];
  for (int f = 1; f <= frames; ++f) {
    if (f == 300 || f == 301) continue;  // no raw frames
    text += std::to_string(f) + "\n";
    // Moves the pixels by 0 to 3 in steps of 0.25, so neighbouring frames give different positions
    // and a frame delivered in the wrong place shows up.
    const float shift = 0.25f * static_cast<float>(f % 13);
    for (int c = 0; c < 4; ++c) {
      std::snprintf(line, sizeof line, "2\n1 %.4f %.4f\n1 %.4f %.4f\n", targets[c][0] + shift,
                    targets[c][1] - shift, origins[c][0] - shift, origins[c][1]);
      text += line;
      // In every fifth frame camera 1 alone identifies marker 1, which leaves one ray and a hidden
      // marker. Marker 2 has cameras 1 and 2 at most, and camera 1 alone in every seventh frame.
      // Marker 3 is never identified, so it stays hidden throughout.
      const bool firstSeen = f % 5 != 0 || c == 0;           // else one ray only
      const bool secondSeen = c < 2 && (f % 7 != 0 || c == 0);
      if (f % 97 == 0 && c == 2) {
        globIds.add(f, c + 1, {1, 2, 2});  // three ids, two globs
      } else {
        globIds.add(f, c + 1, {firstSeen ? 1 : 0, secondSeen ? 2 : 0});
      }
    }
  }
  const BhRawData raw = rawFromText(text);
  const BtDArray<int> ids = idsOf({1, 2, 3});

  MarkerDataReader oneByOne;
  oneByOne.assign(raw, globIds.set, fourCameras(), ids);
  // A chain of its own, so that these messages can be compared with those of each pooled run.
  ErrorChain oneByOneMessages;
  std::vector<MarkerFrame> expected;
  // Reusing this frame is what carries hidden positions forward; each copy stored in expected
  // records the state after that step.
  MarkerFrame frame = frameFor(3);
  while (oneByOne.nextFrame(frame, oneByOneMessages)) expected.push_back(frame);
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(frames - 2));
  // One message for each multiple of 97 up to 1200, the last being 1164, which makes 12. The two
  // missing frames, 300 and 301, are not among them.
  EXPECT_EQ(messages(oneByOneMessages).size(), 12u);

  // One thread gives the plain case, while 3 and 8 split the work differently. Frames, messages
  // and the reader's final frame number must not depend on the split.
  for (const int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    MarkerDataReader reader;
    reader.assign(raw, globIds.set, fourCameras(), ids);
    BtWorkerPool pool(threads);
    ErrorChain chain;
    MarkerFrames all;
    reader.readAllFrames(all, pool, chain);
    EXPECT_EQ(messages(chain), messages(oneByOneMessages));
    EXPECT_EQ(reader.currentFrameNumber(), oneByOne.currentFrameNumber());
    ASSERT_EQ(all.count(), static_cast<int>(expected.size()));
    for (int k = 0; k < all.count(); ++k) {
      expectSameFrame(all[k], expected[static_cast<std::size_t>(k)], "frame " + std::to_string(k));
    }
  }
  // What the test rests on: hidden markers, and positions that change.
  EXPECT_FALSE(expected[4].visible[0]);
  EXPECT_NE(expected[4].positions[0].x, 0.0f);
  EXPECT_NE(expected[3].positions[0].x, expected[2].positions[0].x);
}

// Frames share one stride, here 4, the longest count among them. Each frame still has to report
// its own number of positions and flags, which may differ from each other, so a short frame does
// not expose the unused rest of its slot.
TEST(MarkerFramesTest, FramesOfDifferingLengthsKeepTheirValuesAndCounts) {
  BtDArray<MarkerFrame> frames;
  frames.append(numberedFrame(-3, 4, 4));
  frames.append(numberedFrame(0, 2, 4));  // fewer positions than the stride
  frames.append(numberedFrame(7, 4, 3));  // fewer flags
  frames.append(numberedFrame(9, 0, 0));
  const MarkerFrames stored(frames);
  ASSERT_EQ(stored.count(), 4);
  EXPECT_EQ(stored.stride(), 4);
  for (int k = 0; k < frames.count(); ++k) {
    expectSameFrame(stored[k], frames[k], "frame " + std::to_string(k));
  }
  const MarkerFrames copy = stored;  // the copy owns its own storage
  expectSameFrame(copy[2], frames[2], "copied frame 2");
  EXPECT_TRUE(MarkerFrames(BtDArray<MarkerFrame>()).isEmpty());
}

TEST(MarkerFramesTest, SetTruncateAndSelect) {
  MarkerFrames stored;
  stored.setSize(5, 3);
  ASSERT_EQ(stored.count(), 5);
  expectSameFrame(stored[4], frameFor(3), "unset frame: number 0, zeros, hidden");
  BtDArray<MarkerFrame> frames;
  for (int k = 0; k < 5; ++k) {
    frames.append(numberedFrame(10 + k, 3, 3));
    stored.set(k, frames[k]);
  }
  // Five values go into a slot of three. The loop below checks the neighbours as well, so a
  // surplus value spilling into frame 2 would be caught.
  stored.set(1, numberedFrame(11, 5, 5));  // cut to the stride
  frames[1] = numberedFrame(11, 3, 3);
  for (int k = 0; k < 5; ++k) expectSameFrame(stored[k], frames[k], "set " + std::to_string(k));

  // A selection follows the order of the given indices and may repeat them, so frame 0 appears
  // twice.
  const MarkerFrames chosen = stored.selection(idsOf({4, 0, 0}));
  ASSERT_EQ(chosen.count(), 3);
  expectSameFrame(chosen[0], frames[4], "selection 0");
  expectSameFrame(chosen[1], frames[0], "selection 1");
  expectSameFrame(chosen[2], frames[0], "selection 2");

  stored.truncate(2);
  ASSERT_EQ(stored.count(), 2);
  expectSameFrame(stored[1], frames[1], "kept frame 1");
  stored.truncate(7);  // beyond the count: unchanged
  EXPECT_EQ(stored.count(), 2);
}

// EXPECT_EXIT runs the block in a child process, since a size mismatch ends the process with code
// 1. The flags match the three ids and the positions do not, which isolates one cause; the rays
// are empty, so the check has to come before any ray is read. GoogleTest runs suites whose names
// end in DeathTest first, ahead of the test that starts worker threads.
TEST(MarkerDataDeathTest, AFrameNotSizedToTheMarkersEndsTheProcess) {
  const MarkerDataReader::FrameRays rays;
  EXPECT_EXIT(
      {
        BtDArray<Vector> positions;
        positions.setSize(2);
        BtDArray<bool> visible;
        visible.setSize(3);
        MarkerDataReader::intersectRays(rays, positions, visible, idsOf({1, 2, 3}));
      },
      ::testing::ExitedWithCode(1), "There are 2 global positions, but 3 markers.\n");
}

}  // namespace

}  // namespace marker_data_test
