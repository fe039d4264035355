#include "app/steady_turn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "tests/app/synthetic_imu_data.h"
#include "tests/support/test_support.h"
#include "toolkit/core/error_chain.h"

namespace steady_turn_test {

namespace {

using nadlet_test::messages;

// The mean rate of turn of a body whose rotation vector at time t (20
// frames a second for two seconds) is turn(t), the markers of the frames in
// `hidden` all hidden.
float rateOf(const std::function<BtPoint(float)>& turn, std::initializer_list<int> hidden = {}) {
  const BtDArray<Vector> locals = synthetic::bodyLocals();
  BtDArray<MarkerFrame> frames;
  for (int n = 0; n <= 40; ++n) {
    const float t = static_cast<float>(n) / 20.0f;
    frames.append(synthetic::markerFrame(n, synthetic::makePose(turn(t), BtPoint(0, 0, 0)), locals));
  }
  for (const int n : hidden) {
    for (bool& visible : frames[n].visible) visible = false;
  }
  BtWorkerPool pool(1);
  const MarkerFrames markerFrames(frames);
  const BodyRotations bodies(markerFrames, locals, pool);
  return meanTurnRate(markerFrames, MarkerTimer{0.0f, 20.0f, 0}, bodies);
}

}  // namespace

// Turns are added as vectors: a steady turn gives its rate, one back and
// forth about the same axis nothing, a body at rest nothing; frames without
// a pose are passed over.
TEST(MeanTurnRateTest, TheBodysTurnsAddedAsVectorsOverTheirTime) {
  struct Case {
    const char* what;
    std::function<BtPoint(float)> turn;
    std::initializer_list<int> hidden;
    float rate;
  };
  const Case cases[] = {
      {"a steady turn", [](float t) { return BtPoint(0, 0, 1.5f * t); }, {}, 1.5f},
      {"a steady turn about a tilted axis", [](float t) { return BtPoint(0.6f * t, 0, 0.8f * t); },
       {}, 1.0f},
      {"back and forth", [](float t) { return BtPoint(0, 0, 1.5f * (t < 1.0f ? t : 2.0f - t)); },
       {}, 0.0f},
      {"at rest", [](float) { return BtPoint(0.1f, 0.2f, 0.3f); }, {}, 0.0f},
      {"a steady turn, frames without a pose", [](float t) { return BtPoint(0, 0, 1.5f * t); },
       {3, 17, 40}, 1.5f},
      {"no frame with a pose", [](float t) { return BtPoint(0, 0, t); },
       {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
        21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40},
       0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(rateOf(c.turn, c.hidden), c.rate, 1e-3f);
  }
}

// Refused only where a probe ends beyond the tolerance and the data do not
// prefer the result to it throughout, or the data do not prefer the result
// to itself moved along the turn, each with its own message; a take too
// slow to be probed passes.
TEST(SteadyTurnTest, AnUndecidedProbeIsRefused) {
  const std::string undecided =
      "E: IMU A: its body turns steadily, by 12.5 rad/s, and its time follows the stream stamps, "
      "not the marker data: calibrated again with its stamps moved by -0.0278 s, it ends -0.027 s "
      "from the time found with its poses turned by 0.34 rad, more than 0.174533 rad, at 0.998 of "
      "the cost, and the data do not prefer the poses found throughout. Record the body turning "
      "less steadily.";
  const std::string alongTurn =
      "E: IMU A: its body turns steadily, by 12.5 rad/s, and the marker data do not fix its time: "
      "with its time moved by -0.027 s and its poses fitted again, turned by 0.34 rad, more than "
      "0.174533 rad, it fits at 0.998 of the cost, and the data do not prefer the time found in "
      "most parts of the take. Record the body turning less steadily.";
  const std::string notANumber =
      "E: IMU A: its steady turn is not a finite number, so no calibration can be saved for it.";
  const auto probe = [](float rate, float time, float share, bool isUndecided) {
    return SteadyTurnProbe{rate, true, -0.0278f, time, 0.34f, share, isUndecided};
  };
  const auto moved = [](float time, bool isUndecided) {
    return SteadyTurnProbe{12.5f, true, 0.0f, time, 0.34f, 0.998f, isUndecided, true};
  };
  struct Case {
    const char* what;
    SteadyTurnProbe probe;
    const std::string* refusal;  // null: accepted
  };
  const Case cases[] = {
      {"not probed", SteadyTurnProbe{2.0f, false, 0, 0, 0, 0, false}, nullptr},
      {"the data prefer the result", probe(12.5f, -0.027f, 0.998f, false), nullptr},
      {"undecided", probe(12.5f, -0.027f, 0.998f, true), &undecided},
      {"moved along the turn, the data prefer the result", moved(-0.027f, false), nullptr},
      {"moved along the turn, undecided", moved(-0.027f, true), &alongTurn},
      {"moved along the turn, a time not finite", moved(NAN, true), &notANumber},
      {"a rate not a number", probe(NAN, -0.027f, 0.998f, false), &notANumber},
      {"a share not finite", probe(12.5f, -0.027f, INFINITY, true), &notANumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ErrorChain judged;
    const bool accepted = steadyTurnIsAcceptable(c.probe, "A", judged);
    EXPECT_EQ(accepted, c.refusal == nullptr);
    if (c.refusal == nullptr) {
      EXPECT_THAT(messages(judged), ::testing::IsEmpty());
    } else {
      EXPECT_THAT(messages(judged), ::testing::ElementsAre(*c.refusal));
    }
  }
}

}  // namespace steady_turn_test
