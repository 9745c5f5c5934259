// Small models in generated-code style, one per value of `prob`, each with an answer known
// in closed form (tests/sweep/ShapeSweepTest.cpp has them): events of every kind, inputs
// switching on step ends, delays fed by events, a stiff system. Times are measured from the
// start, `zzticg`, so that every shape runs the same far from t = 0. Built twice: with
// SWEEP_ALGEBRAIC the model has two algebraic unknowns (the shapes that need them), without
// it none, so that the other shapes take the paths of a model without them.
//
// Every evaluation counts in `evals`; beyond `maxevals` the evaluation throws, so a run that
// would not end fails instead, saying so.
#include <cmath>
#include <cstdint>

#include "engine/SharedValue.h"
#include "models/ModelControlData.h"
#include "runtime/ModelInterface.h"
#include "runtime/operators/ModelOperators.h"

namespace {

#ifdef SWEEP_ALGEBRAIC
constexpr uint32_t kAlgebraic = 2;
#else
constexpr uint32_t kAlgebraic = 0;
#endif
constexpr uint32_t kIntegration = 3;
constexpr uint32_t kStates = kIntegration + kAlgebraic;
constexpr int32_t kHistory = 8192;  // points of each delay's history

// The shapes, the values of `prob`.
enum Shape {
  kDecayReset = 1,     // y1' = -y1, time events at 1.25 and 2.3 set y1 to 1
  kBall = 2,           // height y1, velocity y2, a falling event on y1 turns y2 round (e = 1)
  kShortFlights = 3,   // the ball from 0.01: flights of 0.09
  kBallAtRest = 4,     // the ball with e = 0.8: at rest after infinitely many bounces
  kSawtooth = 5,       // y1' = 1, a rising event on y1 - 1 sets y1 to 0
  kThermostat = 6,     // y1' = -k (y1 - Ta) + P u1, off rising through 21, on falling through 19
  kTimeCrossings = 7,  // y1' = u1, rising events on the time alone at 0.7 and at 2
  kCloseEvents = 8,    // y1' = 1, rising events on y1 - 1.3 and 1e-12 before it switch y2 and y3
  kInputSwitch = 9,    // y_k' = step(t, 0.3 and two rounding errors either side)
  kDelayedInput = 10,  // y1' = -y1 + u1 delayed by 0.5; u1 on at 1 (time), off when y1 rises to 0.3
  kDelayedReset = 11,  // the sawtooth y1 delayed by 0.35 into o1
  kAlgebraicEvents = 12,  // y1' = 1 - z2, z2 = 2 z1, z1 = y1 + u1: u1 switched at y1 = 0.25 and -0.25
  kStiffJumps = 13,    // y2' = -y2, y1' = -500 y1 + 499 y2; at 1 y1 jumps by 1, at 2.05 y2 doubles
  kJumpCrossing = 14,  // y1' = 1; an event either way on a pulse of period 2, width 1, minus 0.5 counts in u1
};

// Event numbers, the derivative section of each service.
enum : uint32_t {
  kResetFirst = 11, kResetSecond, kBounce = 21, kSawReset = 51, kHeaterOff = 61, kHeaterOn,
  kFirstTime = 71, kSecondTime, kCrossA = 81, kCrossB, kDelayOn = 101, kDelayOff,
  kDelaySaw = 111, kAlgebraicUp = 121, kAlgebraicDown, kJumpFast = 131, kJumpSlow, kPulseEdge = 141,
};

struct zzsimblock {
  double t;
  double y[kIntegration];
#ifdef SWEEP_ALGEBRAIC
  double z[kAlgebraic];
#endif
  double yd[kIntegration];
#ifdef SWEEP_ALGEBRAIC
  double r[kAlgebraic];
#endif
  double yi[kIntegration];
#ifdef SWEEP_ALGEBRAIC
  double zi[kAlgebraic];
#endif
  double prob, stoptime, evals, maxevals, t0, u1, u2, o1;
  double c1, c2;  // where the close events' crossings lie, and how far the second is before the first
  zzcontrolblock zzctl;
  bool serviced;  // true while the solver services an event
  // The delay operator's memory.
  double z99990[kHistory], z99991[kHistory];
  int32_t z99992, z99993;
  uint8_t z99994;
};

zzsimblock MakeLoadValues() {
  zzsimblock z{};
  z.prob = 1.0;
  z.stoptime = 4.0;
  z.c1 = 1.3;
  z.c2 = 1e-12;
  return z;
}
zzsimblock zzsim = MakeLoadValues();

struct zzsymbol {
  const char* name;
  uint32_t symbolType;
  void* address;
};
const zzsymbol zzsymbols[] = {
    {"t", 0, &zzsim.t},
    {"y1", 2, &zzsim.y[0]}, {"y2", 2, &zzsim.y[1]}, {"y3", 2, &zzsim.y[2]},
#ifdef SWEEP_ALGEBRAIC
    {"z1", 2, &zzsim.z[0]}, {"z2", 2, &zzsim.z[1]},
#endif
    {"y1d", 3, &zzsim.yd[0]}, {"y2d", 3, &zzsim.yd[1]}, {"y3d", 3, &zzsim.yd[2]},
#ifdef SWEEP_ALGEBRAIC
    {"r1", 3, &zzsim.r[0]}, {"r2", 3, &zzsim.r[1]},
#endif
    {"y1i", 4, &zzsim.yi[0]}, {"y2i", 4, &zzsim.yi[1]}, {"y3i", 4, &zzsim.yi[2]},
#ifdef SWEEP_ALGEBRAIC
    {"z1i", 4, &zzsim.zi[0]}, {"z2i", 4, &zzsim.zi[1]},
#endif
    {"prob", 5, &zzsim.prob}, {"stoptime", 5, &zzsim.stoptime}, {"evals", 5, &zzsim.evals},
    {"maxevals", 5, &zzsim.maxevals}, {"t0", 5, &zzsim.t0}, {"u1", 5, &zzsim.u1},
    {"u2", 5, &zzsim.u2}, {"o1", 5, &zzsim.o1}, {"c1", 5, &zzsim.c1}, {"c2", 5, &zzsim.c2},
};
constexpr uint32_t kModelSymbols = sizeof zzsymbols / sizeof zzsymbols[0];

int zzinitialize(uint32_t index) {
  for (uint32_t i = 1; i <= kModelSymbols; ++i)
    PlimSimSetVariablePointer(index, i, zzsymbols[i - 1].address);
  zzbindcontrolblock(index, kModelSymbols + 1, zzsim.zzctl);
  zzsetinstidx(zzsim.zzctl, index);
  return static_cast<int>(index);
}

Shape ShapeOf(double prob) { return static_cast<Shape>(prob >= 1.0 && prob <= 14.0 ? static_cast<int>(prob) : 1); }

double BallRestitution() { return ShapeOf(zzsim.prob) == kBallAtRest ? 0.8 : 1.0; }

double EdgePulse() { return pulse(zzsim.t, zzsim.t0, 2.0, 1.0); }

// An event's service: the section is its event number.
void Service(uint32_t section) {
  zzsimblock& z = zzsim;
  switch (section) {
    case kResetFirst:
    case kResetSecond: z.y[0] = 1.0; break;
    case kBounce: z.y[1] = -BallRestitution() * z.y[1]; break;
    case kSawReset:
    case kDelaySaw: z.y[0] = 0.0; break;
    case kHeaterOff: z.u1 = 0.0; break;
    case kHeaterOn: z.u1 = 1.0; break;
    case kFirstTime: z.u1 += 1.0; break;
    case kSecondTime: z.u1 += 2.0; break;
    case kCrossA: z.u1 = 1.0; break;
    case kCrossB: z.u2 = 1.0; break;
    case kDelayOn: z.u1 = 1.0; break;
    case kDelayOff: z.u1 = 0.0; break;
    case kAlgebraicUp: z.u1 = 1.0; break;
    case kAlgebraicDown: z.u1 = 0.0; break;
    case kJumpFast: z.y[0] += 1.0; break;
    case kJumpSlow: z.y[1] *= 2.0; break;
    case kPulseEdge:
      // The n-th edge leaves the pulse at 0 for n odd, at 1 for n even: a service where it
      // has not jumped yet counts in u2.
      z.u1 += 1.0;
      if ((EdgePulse() == 1.0) == (std::fmod(z.u1, 2.0) == 1.0)) z.u2 += 1.0;
      break;
    default: break;  // no event of this model
  }
}

void StateEvent(uint32_t index, uint32_t id, uint32_t number, uint32_t type, double value) {
  PlimSimScheduleEvent(index, id, number, type, value, &zzsim.serviced);
}

void Delay(uint32_t index, double x, double delay) {
  zzsimblock& z = zzsim;
  zzdlym(index, x, 0.0, delay, kHistory, 0.0, &z.o1, z.z99990, z.z99991, &z.z99992, &z.z99993, &z.z99994);
}

void zzderivative(uint32_t index, uint32_t section) {
  zzsimblock& z = zzsim;
  if (section != 500 && section < 10) return;
  z.evals += 1.0;
  if (z.maxevals > 0.0 && z.evals > z.maxevals) throw "Evaluation bound reached";
  if (section != 500) {
    Service(section);
    return;
  }
  const double s = z.t - z.t0;  // exact: both lie within a factor of two, or t0 is 0
  for (uint32_t k = 0; k < kIntegration; ++k) {
    z.yd[k] = 0.0;
    z.yi[k] = 0.0;
  }
  switch (ShapeOf(z.prob)) {
    case kDecayReset:
      z.yi[0] = 1.0;
      z.yd[0] = -z.y[0];
      break;
    case kBall:
    case kShortFlights:
    case kBallAtRest:
      z.yi[0] = ShapeOf(z.prob) == kShortFlights ? 0.01 : 1.0;
      z.yd[0] = z.y[1];
      z.yd[1] = -9.81;
      StateEvent(index, 1, kBounce, 3, z.y[0]);
      break;
    case kSawtooth:
      z.yd[0] = 1.0;
      StateEvent(index, 1, kSawReset, 2, z.y[0] - 1.0);
      break;
    case kThermostat:
      z.yi[0] = 20.0;
      z.yd[0] = -0.5 * (z.y[0] - 10.0) + 15.0 * z.u1;
      StateEvent(index, 1, kHeaterOff, 2, z.y[0] - 21.0);
      StateEvent(index, 2, kHeaterOn, 3, z.y[0] - 19.0);
      break;
    case kTimeCrossings:
      z.yd[0] = z.u1;
      StateEvent(index, 1, kFirstTime, 2, s - 0.7);
      StateEvent(index, 2, kSecondTime, 2, s - 2.0);
      break;
    case kCloseEvents:
      z.yd[0] = 1.0;
      z.yd[1] = z.u1;
      z.yd[2] = z.u2;
      StateEvent(index, 1, kCrossA, 2, z.y[0] - z.c1);
      StateEvent(index, 2, kCrossB, 2, z.y[0] - z.c1 + z.c2);
      break;
    case kInputSwitch: {
      const double tz = z.t0 + 0.3;
      z.yd[0] = step(z.t, tz);
      z.yd[1] = step(z.t, std::nextafter(std::nextafter(tz, INFINITY), INFINITY));
      z.yd[2] = step(z.t, std::nextafter(std::nextafter(tz, -INFINITY), -INFINITY));
      break;
    }
    case kDelayedInput:
      Delay(index, z.u1, 0.5);
      z.yd[0] = -z.y[0] + z.o1;
      StateEvent(index, 1, kDelayOff, 2, z.y[0] - 0.3);
      break;
    case kDelayedReset:
      z.yd[0] = 1.0;
      StateEvent(index, 1, kDelaySaw, 2, z.y[0] - 1.0);
      Delay(index, z.y[0], 0.35);
      break;
    case kAlgebraicEvents:
#ifdef SWEEP_ALGEBRAIC
      // Each residual has the one root named above.
      z.r[0] = (z.z[0] - z.y[0] - z.u1) * (1.0 + z.z[0] * z.z[0]);
      z.r[1] = z.z[1] * z.z[1] * z.z[1] + z.z[1] - 8.0 * z.z[0] * z.z[0] * z.z[0] - 2.0 * z.z[0];
      z.yd[0] = 1.0 - z.z[1];
      StateEvent(index, 1, kAlgebraicUp, 2, z.y[0] - 0.25);
      StateEvent(index, 2, kAlgebraicDown, 3, z.y[0] + 0.25);
#endif
      break;
    case kStiffJumps:
      z.yi[0] = 1.0;
      z.yi[1] = 1.0;
      z.yd[0] = -500.0 * z.y[0] + 499.0 * z.y[1];
      z.yd[1] = -z.y[1];
      break;
    case kJumpCrossing:
      z.yd[0] = 1.0;
      StateEvent(index, 1, kPulseEdge, 1, EdgePulse() - 0.5);
      break;
  }
  if (s >= z.stoptime) zztrmt(index, "stop");
}

// Time events of the shape, queued once the initial section is over.
void QueueTimeEvents(uint32_t index) {
  zzsimblock& z = zzsim;
  auto at = [&](double s, uint32_t number) { PlimSimScheduleEvent(index, 1, number, 0, z.t0 + s, &z.serviced); };
  switch (ShapeOf(z.prob)) {
    case kDecayReset:
      at(1.25, kResetFirst);
      at(2.3, kResetSecond);
      break;
    case kDelayedInput: at(1.0, kDelayOn); break;
    case kStiffJumps:
      at(1.0, kJumpFast);
      at(2.05, kJumpSlow);
      break;
    default: break;
  }
}

void zzsimulation(uint32_t index) {
  zzsimblock& z = zzsim;
  if (z.zzctl.zzicon == 0) {
    z.t0 = z.zzctl.zzticg;
    z.evals = 0.0;
    z.u1 = ShapeOf(z.prob) == kThermostat ? 1.0 : 0.0;
    z.u2 = 0.0;
    z.o1 = 0.0;
#ifdef SWEEP_ALGEBRAIC
    z.zi[0] = 0.0;
    z.zi[1] = 0.0;
#endif
    zznits(index, "");
    zzrset(index);
    QueueTimeEvents(index);
  }
  while (!LoadShared(&z.zzctl.zzstopflag) && !LoadShared(&z.zzctl.zzstepstop)) PlimSimIntegrate(index);
}

}  // namespace

extern "C" void PlimSimMain(void) {
  PlimSimSetSystemInfo(kModelSymbols + ModelControlBlock::Count, kIntegration, kAlgebraic, 0,
                       kModelSymbols - 1 - 3 * kStates, 1, 0, zzinitialize, zzsimulation, zzderivative, 0);
  for (uint32_t i = 1; i <= kModelSymbols; ++i) {
    PlimSimSetVariableDescriptor(i, zzsymbols[i - 1].name, PlimDataTypeDouble, zzsymbols[i - 1].symbolType, 0,
                                 0, 0, 0, 0, 0, -1.0, -1.0);
    PlimSimSetVariableExtendedInfo(i, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  }
  zzregistercontrolblock(kModelSymbols + 1);
}
