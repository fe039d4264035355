#pragma once

// Camera pose and field of view of the camera calibration model.
//
// BhCalibrationData::cameraPoseAndFieldOfView (declared with the model in
// bh_calibration_data.h, defined in bh_camera_pose.cpp) derives a camera's
// pose and its horizontal and vertical viewing angles from its DLT, in
// double precision through a BhDlt_t, so no lens correction enters it.
//
// The pose is a BtCoordSystem with the rows
//   (x, 0)   unit image x axis (to the right in the image)
//   (y, 0)   unit image y axis (upwards in the image)
//   (z, 0)   unit axis pointing backwards, away from the viewing direction,
//            along the bisector of the rays of the region's top-middle and
//            bottom-middle points
//   (O, 1)   the camera centre
// x and y are re-orthogonalised against z (y = z x x, then x = y x z), so the
// 3x3 block is orthonormal and right-handed; for a mirrored camera y points
// against the image's y. This is the layout BhCalibrationData::setCameraPose
// reads.

// The angle between two 3-vectors, atan2f(|a x b|, a . b) in single
// precision: in [0, pi]; the vectors need not be normalised. Two zero vectors
// give 0.
float angleBetween(const float a[3], const float b[3]);
