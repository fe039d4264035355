#pragma once

// One whole calibration run: from the project file to the written IMU
// calibration file.
//
// The road of a run (`runCalibration`):
//   1. read the project;
//   2. the IMU data path (given, or the project's "IMU" entry, or the raw
//      data path with the extension "imu");
//   3. the body (given, or chosen from the problem setup's one enabled
//      subject with enabled IMUs);
//   4. the stream path (given, or the project's "STREAM" entry / raw data
//      path with "str", where a missing file only writes "Missing file
//      <path>\n" to the message stream and the run goes on without stream
//      timing);
//   5. the output path (given, or the calibration directory + the project's
//      name + ".nadlet") and the outputs checked before any capture data is
//      read (see "Outputs" below);
//   6. the stream timing, read from the stream path;
//   7. the IMU frames ("Error reading IMU Frames." when they cannot be read);
//   8. the estimate, when given: an IMU calibration file; with an IMU name
//      the estimate must hold that IMU ("Unable to read <estimate path>."),
//      without one it must hold at least one ("The estimate '<path>' holds no
//      IMU calibration.": nothing would be calibrated);
//      the motion file of every IMU the run calibrates is checked (see
//      "Outputs");
//   9. "Reading Marker locals\n": the body's local marker positions, at least
//      three ("There must be at least 3 on body <body>.");
//      "Reading Marker frames\n": the marker frames of the raw data; none
//      writes "There are no frames in the project\n" and the run goes on
//      without optical data (raw data without cameras leaves the warning
//      "The raw data file '<path>' holds no cameras." and goes on the same);
//      the files the problem and body definitions include are inputs no
//      output may replace (see "Outputs");
//  10. without optical data, the master IMU of the problem setup (fixed world
//      position and orientation) and its calibration, which no output may
//      replace (the role "master IMU calibration"); with optical data, stream
//      timing and no marker frame rate given, the rate its camera records
//      give (`streamMarkerRate`): without one the run stops with "The stream
//      timing file '<path>' holds no camera record, so the marker frame rate
//      could not be determined." or "The camera records of the stream timing
//      file '<path>' give no marker frame rate: they run from frame <a> at
//      <t> s to frame <b> at <t> s." (the earliest and the latest record,
//      times with six decimals), before any IMU;
//  11. calibrate in exactly one of four ways:
//        -imu and an estimate   that IMU, starting from its estimate;
//        -imu, no estimate      that IMU from nothing;
//        no -imu, an estimate   every IMU of the estimate, in file order;
//        neither                every IMU stream of the stream timing, in
//                               name order;
//      the two roads without an estimate need stream timing: without it
//      they stop with "No stream file was specified and no estimate was
//      given." (beneath it, when the project's stream file was missing,
//      "The variable <NAME> is not set." for each variable of its path that
//      is not set); a stream timing file without IMU streams leaves the last
//      road nothing to calibrate: "No IMU to calibrate: the stream timing
//      file '<path>' lists no IMU stream.";
//      with a motion path, a run of several IMUs has one motion file per
//      IMU, its name inserted before the extension (`imuMotionPath`); a run
//      of several IMUs that stops at a failing IMU says so and names the
//      others' options ("No calibration was saved, since IMU <name> could
//      not be calibrated. To calibrate IMU <other>, run again with -imu
//      <other> and an output of its own.", for several others "To calibrate
//      the other IMUs, run again once for each with an output of its own:
//      -imu <b>, -imu <c>.", `-imu ""` for the unnamed IMU; the first
//      sentence alone when the cause would stop every IMU alike,
//      `failsForEveryIMU`);
//  12. once every IMU has succeeded: print the synopsis (an IMU with the
//      empty name is headed "Unnamed IMU"); with a motion path, check the
//      calibration's and every motion file's location again and write the
//      motion files (the master IMU, which is not calibrated, has none),
//      each followed by "Saved <path>\n"; then write the calibration file
//      (one unnamed IMU for an -imu run, else every IMU with its name) and
//      "Saved <path>\n".
//
// Outputs. No output may be one of the files the run reads (run_outputs.h):
// the project, raw data, glob ids, camera calibration, stream timing, IMU
// data, problem setup, problem definition (the project's, else the one its
// problem specification names or the problem's default), problem
// specification (through which the definition was found) and body
// definition; once the definitions are read, the files they include (the
// roles "included problem definition" and "included body definition"); a
// motion file may neither be the estimate nor the calibration output ("The
// output <path> is the run's <role> file.", the role "estimate" or "IMU
// calibration"). The calibration may replace the estimate. On the one-IMU
// road, an existing output (the estimate or any other file) that holds
// calibrations of other IMUs, which the single unnamed calibration would
// drop, stops the run in step 5 ("The output <path> holds the calibrations
// of other IMUs (<names>), which a one-IMU save would drop.", the names in
// file order, each once, "the unnamed IMU" for the empty name); so does, on
// the estimate's road, an output that holds IMUs the estimate does not
// ("... which a save of the estimate's IMUs would drop.", the estimate read
// ahead; one that does not read is reported in step 8); a file of one
// unnamed IMU (an earlier one-IMU save), of the saved IMUs alone, or that
// is no IMU calibration may be replaced; one that begins as an IMU
// calibration file but does not read as one is refused ("The output <path>
// begins as an IMU calibration file but does not read as one: a one-IMU
// save would drop any other IMU it holds. Mend the file, or give the run an
// output of its own.", "a save of the estimate's IMUs" on the estimate's
// road, above the byte-order mark's message or the reader's newest). Each
// output
// must be savable where it is (`checkSaveLocation`, with the messages of
// its save: a write-protected file, a read-only file system, a name too
// long, a missing directory, judged at the file a symbolic link names). In
// step 5 the calibration output is checked, and the motion path of
// a run with an IMU name (which writes exactly that file). A run without an
// IMU name learns its motion paths with its IMUs; in step 5 its given motion
// path may not be the calibration's, and its directory is checked (the whole
// save is tried only where no file is yet). Once the IMUs are known (step
// 8), before the marker data is read, the motion file of every IMU is
// checked again, as are its frame numbers: an IMU none of whose frames a
// motion file can hold stops the run ("No frame of IMU <name> fits a motion
// file: its frames would be motion frames <a> to <b>, and motion frame
// numbers end at 10000000."; frames that only some do not fit are left out
// of the file when it is written), and so do two IMUs with one
// motion file ("The motion files of IMU <a> and IMU <b> would both be
// <path>.", "the unnamed IMU" for the empty name). An output that is a
// symbolic link, dangling or not, is held to the others by the path a save
// writes (`sameFile`).
//
// Every failure stops the run with false; its messages stay on the chain,
// the newest the most general. When a run stops while calibrating, nothing
// is printed or written, also when earlier IMUs succeeded: no motion file
// either. Progress lines,
// the minimiser's records, the synopsis and "Saved" go to the message stream
// (the standard error stream in the program).
//
// The readers of the data files report on globalErrorChain, so chain is
// that chain in every run. The run owns everything it reads (project, frames, calibrations, results)
// as automatic objects released when it returns.

#include <optional>
#include <ostream>

#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"

// A null string argument means "not given": imuDataPath, streamPath and
// bodyName are then taken from the project, estimatePath means no estimate,
// outputPath the default path, imuName every IMU, outputMotionPath no
// motion file. An absent markerFrameRate is estimated from the stream
// timing. True when the run ended without an error.
bool runCalibration(const BtStr& imuDataPath, const BtStr& projectPath, const BtStr& estimatePath,
                    const BtStr& outputPath, std::optional<float> markerFrameRate,
                    const BtStr& bodyName, const BtStr& streamPath, const BtStr& imuName,
                    const BtStr& outputMotionPath, bool noFrameNumberCompensation,
                    ErrorChain& chain, std::ostream& out);
