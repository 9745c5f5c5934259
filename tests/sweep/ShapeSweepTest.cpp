// Every model shape of tests/sweepmodel under every algorithm (the fixed-step ones at two
// step sizes), at the default tolerance and at 1e-8, from three start times and with a short
// and a long communication interval, against its closed-form answer at every output row. A
// run either finishes within a bound derived from its tolerance (or from its step and its
// method's order), or fails with a message where failing is right for that shape. Runs that
// are wrong today are rows of the table naming the fault they wait on; such a row fails the
// test once its runs come right, so that whoever mends the fault moves the row.
//
// Beside it, at a tight tolerance every variable-step algorithm must agree with every other.
//
// PLIM_SWEEP_REPORT=1 prints a line per run (what it did, its worst row against its bound),
// 2 also its rows; PLIM_SWEEP_ONLY=ALGORITHM runs that algorithm alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/sweep/SweepModelRun.h"

namespace {

constexpr double kG = 9.81;
constexpr int kMaxVars = 4;
using Values = std::array<double, kMaxVars>;

// ---------------------------------------------------------------------------------------
// Exact answers, s the time from the start; at an event, the value after its service.

// The ball dropped from h0 at rest: height and velocity.
Values Ball(double s, double h0, double e) {
  double impact = std::sqrt(2.0 * h0 / kG);
  if (s < impact) return {h0 - 0.5 * kG * s * s, -kG * s};
  double up = e * kG * impact;
  // Past the point of rest (e < 1) the ball lies on the floor.
  const double rest = e < 1.0 ? impact + 2.0 * up / kG / (1.0 - e) : INFINITY;
  if (s >= rest) return {0.0, 0.0};
  for (;;) {
    const double flight = 2.0 * up / kG;
    if (s < impact + flight) {
      const double d = s - impact;
      return {up * d - 0.5 * kG * d * d, up - kG * d};
    }
    impact += flight;
    up *= e;
  }
}

Values Ball1(double s, double) { return Ball(s, 1.0, 1.0); }
Values Ball001(double s, double) { return Ball(s, 0.01, 1.0); }
Values BallAtRest(double s, double) { return Ball(s, 1.0, 0.8); }

const double kImpact = std::sqrt(2.0 * kG);  // the speed of a ball dropped from 1

// The impact of the ball dropped from 1 with e = 0.8 after which its flights are shorter
// than `flight`.
double ImpactBeforeFlightsOf(double flight) {
  double impact = std::sqrt(2.0 / kG), up = 0.8 * kG * impact;
  while (2.0 * up / kG >= flight) {
    impact += 2.0 * up / kG;
    up *= 0.8;
  }
  return impact;
}

double Frac(double x) { return x - std::floor(x); }

Values Sawtooth(double s, double) { return {Frac(s)}; }

// A time event `at` from the start falls due where the model puts it: at t0 + at, rounded
// to the time's resolution.
double Due(double t0, double at) { return (t0 + at) - t0; }

Values DecayReset(double s, double t0) {
  const double first = Due(t0, 1.25), second = Due(t0, 2.3);
  const double from = s < first ? 0.0 : s < second ? first : second;
  return {std::exp(-(s - from))};
}

// Heater on from 20 towards 40, off at 21 towards 10, on again at 19.
Values Thermostat(double s, double) {
  const double k = 0.5, ta = 10.0, full = ta + 15.0 / k;
  double start = 0.0, from = 20.0;
  bool on = true;
  for (;;) {
    const double to = on ? 21.0 : 19.0;
    const double asymptote = on ? full : ta;
    const double duration = std::log((from - asymptote) / (to - asymptote)) / k;
    if (s < start + duration) return {asymptote + (from - asymptote) * std::exp(-k * (s - start))};
    start += duration;
    from = to;
    on = !on;
  }
}

Values TimeCrossings(double s, double) { return {std::max(0.0, s - 0.7) + 2.0 * std::max(0.0, s - 2.0)}; }

Values CloseEvents(double s, double) { return {s, std::max(0.0, s - 1.3), std::max(0.0, s - (1.3 - 1e-12))}; }

// The switch times as the model computes them: 0.3 from the start, rounded, and two
// rounding errors either side.
Values InputSwitch(double s, double t0) {
  const double tz = t0 + 0.3;
  const double later = std::nextafter(std::nextafter(tz, INFINITY), INFINITY);
  const double earlier = std::nextafter(std::nextafter(tz, -INFINITY), -INFINITY);
  return {std::max(0.0, s - (tz - t0)), std::max(0.0, s - (later - t0)), std::max(0.0, s - (earlier - t0))};
}

// u on at 1 and its copy delayed by 0.5 with it; y1 reaches 0.3 (the event turns u off)
// ln(1 / 0.7) after the delayed copy came on, which goes off half a unit later.
Values DelayedInput(double s, double t0) {
  const double on = Due(t0, 1.0) + 0.5;
  const double off = on - std::log(0.7) + 0.5;
  if (s < on) return {0.0, 0.0};
  if (s < off) return {1.0 - std::exp(-(s - on)), 1.0};
  return {(1.0 - std::exp(-(off - on))) * std::exp(-(s - off)), 0.0};
}

Values DelayedReset(double s, double) { return {Frac(s), s < 0.35 ? 0.0 : Frac(s - 0.35)}; }

// y1 between -0.25 and 0.25: up towards 0.5 with u = 0, down towards -0.5 with u = 1, each
// leg ln 3 / 2 long after the first (ln 2 / 2, from 0); z1 = y1 + u, z2 = 2 z1.
Values AlgebraicEvents(double s, double) {
  const double first = std::log(2.0) / 2.0, leg = std::log(3.0) / 2.0;
  double y, u;
  if (s < first) {
    y = 0.5 - 0.5 * std::exp(-2.0 * s);
    u = 0.0;
  } else {
    const double legs = std::floor((s - first) / leg);
    const double d = s - first - legs * leg;
    u = std::fmod(legs, 2.0) == 0.0 ? 1.0 : 0.0;
    y = u == 1.0 ? -0.5 + 0.75 * std::exp(-2.0 * d) : 0.5 - 0.75 * std::exp(-2.0 * d);
  }
  return {y, u, y + u, 2.0 * (y + u)};
}

Values StiffJumps(double s, double t0) {
  const double first = Due(t0, 1.0), second = Due(t0, 2.05);
  if (s < first) return {std::exp(-s), std::exp(-s)};
  if (s < second) return {std::exp(-s) + std::exp(-500.0 * (s - first)), std::exp(-s)};
  return {2.0 * std::exp(-s) - std::exp(-second) * std::exp(-500.0 * (s - second)), 2.0 * std::exp(-s)};
}

// The edges of a pulse of period 2 and width 1 serviced so far (u1), and the services that
// came before their edge (u2).
Values JumpCrossing(double s, double) { return {std::floor(s), 0.0}; }

// ---------------------------------------------------------------------------------------
// What a run must do.

enum class Expect {
  Finishes,               // finished, every row within its bound
  FailsSaying,            // failed saying `text`; the rows before within their bound
  FinishesOrFailsSaying,  // either of the two
  // Known faults: a run must show its fault as said, or the row is out of date.
  KnownWrong,    // finished with a row outside its bound
  KnownFailure,  // failed saying `text` (one of its '|'-separated parts), though it should finish
  KnownWrongFailing,  // failed saying `text` as it should, after rows outside their bound
};

const char kAccumulate[] = "State events accumulate";

// ---------------------------------------------------------------------------------------
// The shapes: one case of tests/sweepmodel each, with its answer, what its bounds need to
// know, and what its runs must do where the table below says nothing else.

struct Shape {
  const char* name;
  int prob;        // the model's case
  bool algebraic;  // in the library built with algebraic unknowns
  double stoptime;
  std::vector<const char*> vars;
  Values (*exact)(double s, double t0);
  // The largest magnitude of a compared variable, and its fastest change per unit time: a
  // trajectory that lags by d is off by rate d.
  double scale;
  double rate;
  // State events up to the stop time (their time errors add up), and how far one moves per
  // unit of the states' relative error: 1 + |level| over the crossing function's slowest
  // rate through its level (0 for crossings on the time alone).
  int events;
  double lag;
  // The jump of an input that switches without an event, per compared variable.
  double inputJump;
  // The inverse of the shortest time scale of the smooth pieces, and the fixed-step
  // methods' coarser step (the finer is half of it).
  double inverseTime;
  double fixedStep;
  // From this time on the flights are shorter than ten coarse fixed steps (0: never): the
  // fixed-step methods' rows after it are not judged, nor the algorithms' rows compared.
  double resolvedUntil = 0.0;
  Expect expect = Expect::Finishes;
  const char* text = nullptr;
};

const Shape kShapes[] = {
    // name, prob, algebraic, stoptime, vars, exact, scale, rate, events, lag, input jump, 1/time, step
    {"DecayReset", 1, false, 4.0, {"y1"}, DecayReset, 1.0, 1.0, 0, 0.0, 0.0, 1.0, 0.01},
    {"Ball", 2, false, 5.0, {"y1", "y2"}, Ball1, kImpact, kG, 6, 1.0 / kImpact, 0.0, 2.0, 0.01},
    {"ShortFlights", 3, false, 2.0, {"y1", "y2"}, Ball001, 0.1 * kImpact, kG, 23, 10.0 / kImpact, 0.0, 22.0, 0.001},
    // Coming to rest after infinitely many bounces: the run must say so, never fall through.
    // The bounces a run can tell apart are those with flights longer than the coarser step.
    {"BallAtRest", 4, false, 6.0, {"y1", "y2"}, BallAtRest, kImpact, kG, 20, 1.0 / kImpact, 0.0, 2.0, 0.01,
     ImpactBeforeFlightsOf(0.1), Expect::FailsSaying, kAccumulate},
    {"Sawtooth", 5, false, 5.5, {"y1"}, Sawtooth, 1.0, 1.0, 5, 2.0, 0.0, 1.0, 0.01},
    // Through 21 at 9.5 a unit of time, through 19 at 4.5.
    {"Thermostat", 6, false, 8.0, {"y1"}, Thermostat, 21.0, 10.0, 27, 22.0 / 4.5, 0.0, 0.5, 0.01},
    {"TimeCrossings", 7, false, 4.0, {"y1"}, TimeCrossings, 7.3, 3.0, 2, 0.0, 0.0, 1.0, 0.01},
    {"CloseEvents", 8, false, 3.0, {"y1", "y2", "y3"}, CloseEvents, 3.0, 1.0, 2, 2.3, 0.0, 1.0, 0.01},
    {"InputSwitch", 9, false, 1.0, {"y1", "y2", "y3"}, InputSwitch, 0.7, 1.0, 0, 0.0, 1.0, 1.0, 0.01},
    // y1 rises through 0.3 at 0.7 a unit of time; the delayed input goes on and off.
    {"DelayedInput", 10, false, 4.0, {"y1", "o1"}, DelayedInput, 1.0, 1.0, 1, 1.3 / 0.7, 2.0, 1.0, 0.01},
    {"DelayedReset", 11, false, 4.0, {"y1", "o1"}, DelayedReset, 1.0, 1.0, 4, 2.0, 0.0, 1.0, 0.01},
    // y1 passes 0.25 and -0.25 at 0.5 a unit of time.
    {"AlgebraicEvents", 12, true, 5.0, {"y1", "u1", "z1", "z2"}, AlgebraicEvents, 2.5, 3.0, 9, 1.25 / 0.5, 0.0,
     2.0, 0.01},
    {"StiffJumps", 13, false, 3.0, {"y1", "y2"}, StiffJumps, 2.0, 1.0, 0, 0.0, 0.0, 1.0, 0.001},
    // Crossings through the jumps of the crossing function itself, each serviced once.
    {"JumpCrossing", 14, false, 7.5, {"u1", "u2"}, JumpCrossing, 7.0, 0.0, 14, 0.0, 0.0, 1.0, 0.01},
};

const Shape* FindShape(const std::string& name) {
  for (const Shape& s : kShapes)
    if (name == s.name) return &s;
  return nullptr;
}

std::vector<const char*> ShapeNames() {
  std::vector<const char*> names;
  for (const Shape& s : kShapes) names.push_back(s.name);
  return names;
}

// ---------------------------------------------------------------------------------------
// The settings.

using sweep::FixedStepOrder;
using sweep::kAlgorithms;
const std::vector<int> kVariableStep = {1, 2, 8, 9, 12, 14, 15};
const double kStarts[] = {0.0, 1e6, 1e8};
const double kTolerances[] = {1e-4, 1e-8};  // 1e-4 is the registered default
const double kIntervals[] = {0.1, 1.0};

struct Setting {
  int algorithm;
  int steps;                       // 0 coarse, 1 fine (fixed-step methods)
  int start, tolerance, interval;  // indices into the lists
};

// Settings as masks, 0 for all: start times (bit i the i-th of kStarts), the four
// tolerance-and-interval cells of a start, the fixed steps.
struct Where {
  std::vector<int> algorithms;  // empty: all
  unsigned starts = 0, cells = 0, steps = 0;
};
constexpr unsigned kFrom0 = 1, kFrom1e6 = 2, kFrom1e8 = 4, kFarOut = kFrom1e6 | kFrom1e8;
constexpr unsigned kDefaultShort = 1, kDefaultLong = 2, kTightShort = 4, kTightLong = 8;
constexpr unsigned kDefault = kDefaultShort | kDefaultLong, kTight = kTightShort | kTightLong;
constexpr unsigned kShort = kDefaultShort | kTightShort, kLong = kDefaultLong | kTightLong;
constexpr unsigned kFine = 2;

bool Matches(const Where& w, const Setting& s) {
  auto in = [](unsigned mask, int i) { return mask == 0 || (mask & (1u << i)) != 0; };
  if (!w.algorithms.empty() && std::find(w.algorithms.begin(), w.algorithms.end(), s.algorithm) == w.algorithms.end())
    return false;
  return in(w.starts, s.start) && in(w.cells, 2 * s.tolerance + s.interval) &&
         (FixedStepOrder(s.algorithm) == 0 || in(w.steps, s.steps));
}

// ---------------------------------------------------------------------------------------
// The table: every setting where a shape's runs do other than its own expectation.

struct Row {
  const char* shape;
  Where where;
  Expect expect;
  const char* text;   // the message of a failure
  const char* fault;  // the known fault, in words
};

// The faults known today, each waiting on its mend.


// The first row that matches a run says what it must do.
const Row kTable[] = {
    // At the default tolerance the multi-step methods' restarts lose the energy of a ball
    // of 0.01 bounce by bounce: their own ball comes to rest, and the run may say so.
    {"ShortFlights", {{1, 2}, 0, kDefault}, Expect::FinishesOrFailsSaying, kAccumulate, nullptr},

    // Euler's and Adams-Bashforth's first-order steps add energy at every flight: their ball
    // never comes to rest, and may finish.
    {"BallAtRest", {{3, 13}}, Expect::FinishesOrFailsSaying, kAccumulate, nullptr},
};

Row RowFor(const Shape& shape, const Setting& s) {
  for (const Row& row : kTable)
    if (shape.name == std::string(row.shape) && Matches(row.where, s)) return row;
  return {shape.name, {}, shape.expect, shape.text, nullptr};
}

// Whether the messages say one of the '|'-separated texts.
bool Says(const std::string& messages, const char* texts) {
  if (texts == nullptr) return false;
  const std::string all(texts);
  for (size_t from = 0;;) {
    const size_t bar = all.find('|', from);
    if (messages.find(all.substr(from, bar - from)) != std::string::npos) return true;
    if (bar == std::string::npos) return false;
    from = bar + 1;
  }
}

// ---------------------------------------------------------------------------------------
// Running one setting.

using sweep::Model;
using sweep::Output;
using sweep::Result;

// Runs the shape to its stop time with the settings, at most maxEvals evaluations.
Result RunShape(Model& model, const Shape& shape, int algorithm, int nstp, double tol, double t0, double cint,
                double maxEvals, bool intervalsEndOnEvents = true) {
  return model.Run({shape.prob, shape.stoptime, algorithm, nstp, tol, t0, cint, maxEvals, intervalsEndOnEvents,
                    shape.algebraic, shape.vars});
}

std::string LibraryFor(const Shape& shape) { return shape.algebraic ? PLIM_SWEEPDAEMODEL_PATH : PLIM_SWEEPMODEL_PATH; }

// ---------------------------------------------------------------------------------------
// Bounds.

// The search's time resolution at t (the solver's: the minimum step, and the time
// tolerance of 1e-15 relative to the time or the interval).
double Resolution(double t, double cint) { return std::max(1e-9, 1e-15 * std::max(std::fabs(t), cint)); }

// Samples of the time shift each side of a row's time.
constexpr int kShiftSamples = 32;

struct Judged {
  double ratio = 0.0;  // the worst row's error over its bound
  size_t row = 0;
  int var = 0;
  double value = 0.0, exact = 0.0, bound = 0.0;
};

// The worst row of a run against its bound.
//
// A variable-step method keeps the local error of each step within the tolerance (rtol |y|
// + atol, both tol here, in a norm that may let one of three states take twice its share).
// These shapes neither grow nor amplify errors between events, so the global error is at
// most the steps' local errors added up: 2 tol (1 + |y|) a step, and a run takes fewer
// steps than evaluations. Fehlberg 1(2) estimates a step's error as h |k3 - k1| / 512, 1/256
// of what a step across an input's jump is off: each such jump may cost it 256 tol more.
// A fixed-step method of order p with steps h is off by span L (L h)^p at most; Adams-
// Bashforth 2 carries the derivative from before an input's jump into one step: half the
// jump times h.
//
// Each state event is located to the search's resolution and moved by the states' error
// over the rate at which its crossing function passes its level: after k events the
// trajectory may lag or lead by their sum. A row matches when its values lie within the
// bound of the exact answer at some time within that shift of its own (sampled; between
// samples the exact answer moves by rate times their spacing), so that a row on an event's
// time may show either side of it, but never a mix of the two.
Judged Judge(const Shape& shape, const Result& result, int algorithm, double h, double tol, double t0,
             double cint) {
  Judged worst;
  const int order = FixedStepOrder(algorithm);
  const double span = shape.stoptime;
  double perUnit;  // the allowed error relative to 1 + scale
  double jumps;    // the allowed error of the input's jumps
  if (order > 0) {
    perUnit = span * shape.inverseTime * std::pow(shape.inverseTime * h, order);
    jumps = algorithm == 13 ? 0.5 * h * shape.inputJump : 0.0;
  } else {
    perUnit = 2.0 * std::max(result.evals, 1.0) * tol;
    jumps = algorithm == 8 ? 256.0 * tol * shape.inputJump * (1.0 + shape.scale) : 0.0;
  }
  const double valueBound = perUnit * (1.0 + shape.scale) + jumps;
  // A failed run's last row is where it stopped, which may be a crossing it did not service.
  const size_t judged = result.failed && !result.rows.empty() ? result.rows.size() - 1 : result.rows.size();
  for (size_t i = 0; i < judged; ++i) {
    const Output& row = result.rows[i];
    const double s = row.t - t0;
    if (order > 0 && shape.resolvedUntil > 0.0 && s > shape.resolvedUntil) break;
    const double resolution = Resolution(row.t, cint);
    const double shift = std::min(span, (shape.events + 1) * (resolution + perUnit * shape.lag));
    const double bound = valueBound + shape.rate * (shift / kShiftSamples + 2.0 * resolution);
    Judged here;
    here.ratio = INFINITY;
    for (int n = -kShiftSamples; n <= kShiftSamples; ++n) {
      const Values exact = shape.exact(s + shift * n / kShiftSamples, t0);
      Judged j;
      for (size_t k = 0; k < shape.vars.size(); ++k) {
        const double ratio = std::isfinite(row.values[k]) ? std::fabs(row.values[k] - exact[k]) / bound : INFINITY;
        if (ratio > j.ratio || k == 0) j = {ratio, i, static_cast<int>(k), row.values[k], exact[k], bound};
      }
      if (j.ratio < here.ratio || (j.ratio == here.ratio && n == 0)) here = j;
      if (shift == 0.0) break;
    }
    if (here.ratio > worst.ratio || i == 0) worst = here;
  }
  return worst;
}

std::string Describe(const Shape& shape, const Setting& s, int nstp, double tol, double t0, double cint,
                     const Result& r, const Judged& j) {
  std::string message = r.messages;
  std::replace(message.begin(), message.end(), '\n', ' ');
  if (message.size() > 1000) message = message.substr(0, 300) + " ... " + message.substr(message.size() - 600);
  const double t = j.row < r.rows.size() ? r.rows[j.row].t - t0 : NAN;
  char line[2048];
  std::snprintf(line, sizeof line,
                "%s ialg=%d nstp=%d tol=%g zzticg=%g cint=%g: %s, %zu rows, %.0f evaluations, worst %s at "
                "s=%.9g: %.12g against %.12g (%.3g of its bound %.3g) [%s]",
                shape.name, s.algorithm, nstp, tol, t0, cint, r.failed ? "failed" : r.ended ? "finished" : "no end",
                r.rows.size(), r.evals, j.var < static_cast<int>(shape.vars.size()) ? shape.vars[j.var] : "?", t,
                j.value, j.exact, j.ratio, j.bound, message.c_str());
  return line;
}

// Evaluations a run may take: far more than any of these shapes needs at these settings.
constexpr double kMaxEvals = 2e6;

int Reporting() {
  const char* v = std::getenv("PLIM_SWEEP_REPORT");
  return v != nullptr ? std::atoi(v) : 0;
}

class ShapeSweep : public ::testing::TestWithParam<const char*> {};

TEST_P(ShapeSweep, EveryRunEndsWithinItsBoundOrFailsAsItShould) {
  const Shape* shape = FindShape(GetParam());
  ASSERT_NE(shape, nullptr);
  Model model(LibraryFor(*shape).c_str());
  ASSERT_TRUE(model.Ready());
  const int report = Reporting();
  const char* only = std::getenv("PLIM_SWEEP_ONLY");
  for (int algorithm : kAlgorithms) {
    if (only != nullptr && std::atoi(only) != algorithm) continue;
    const int order = FixedStepOrder(algorithm);
    for (int steps = 0; steps < (order > 0 ? 2 : 1); ++steps) {
      for (int start = 0; start < 3; ++start) {
        for (int tolerance = 0; tolerance < 2; ++tolerance) {
          for (int interval = 0; interval < 2; ++interval) {
            const Setting setting{algorithm, steps, start, tolerance, interval};
            const double t0 = kStarts[start], tol = kTolerances[tolerance], cint = kIntervals[interval];
            // The variable-step methods start from a tenth of the interval.
            const double h = order > 0 ? shape->fixedStep / (1 << steps) : cint / 10.0;
            const int nstp = static_cast<int>(std::lround(cint / h));
            const Result result = RunShape(model, *shape, algorithm, nstp, tol, t0, cint, kMaxEvals);
            const Judged judged = Judge(*shape, result, algorithm, h, tol, t0, cint);
            const std::string line = Describe(*shape, setting, nstp, tol, t0, cint, result, judged);
            if (report > 0) std::printf("%s\n", line.c_str());
            if (report > 1) {
              for (const Output& o : result.rows) {
                const Values e = shape->exact(o.t - t0, t0);
                std::printf("  s=%.12g", o.t - t0);
                for (size_t k = 0; k < shape->vars.size(); ++k)
                  std::printf(" %s=%.12g (%.12g)", shape->vars[k], o.values[k], e[k]);
                std::printf("\n");
              }
            }
            const Row row = RowFor(*shape, setting);
            const bool within = judged.ratio <= 1.0;
            const bool says = Says(result.messages, row.text);
            // Every run ends; one past its evaluation bound fails saying so.
            ASSERT_TRUE(result.ended) << line;
            switch (row.expect) {
              case Expect::Finishes:
                EXPECT_TRUE(!result.failed && within) << "expected to finish within its bound: " << line;
                break;
              case Expect::FailsSaying:
                EXPECT_TRUE(result.failed && says && within)
                    << "expected to fail saying \"" << row.text << "\", its rows within their bound: " << line;
                break;
              case Expect::FinishesOrFailsSaying:
                EXPECT_TRUE(within && (!result.failed || says))
                    << "expected to finish within its bound or to fail saying \"" << row.text << "\": " << line;
                break;
              case Expect::KnownWrong:
                EXPECT_TRUE(!result.failed && !within)
                    << "known to finish wrong (" << row.fault << "); if mended, move its row: " << line;
                break;
              case Expect::KnownWrongFailing:
                EXPECT_TRUE(result.failed && says && !within)
                    << "known to fail saying \"" << row.text << "\" after rows outside their bound (" << row.fault
                    << "); if mended, move its row: " << line;
                break;
              case Expect::KnownFailure:
                EXPECT_TRUE(result.failed && says) << "known to fail saying \"" << row.text << "\" (" << row.fault
                                                   << "); if mended, move its row: " << line;
                break;
            }
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapeSweep, ::testing::ValuesIn(ShapeNames()),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// ---------------------------------------------------------------------------------------
// The differential check: at a tight tolerance every variable-step algorithm agrees with
// every other on every shape, an oracle that needs no closed form. The rows are the grid's
// alone (intervals do not end on events), on a grid that meets no event of these shapes.

constexpr double kAgreementTolerance = 1e-10;
constexpr double kAgreement = 1e-6;  // relative to 1 + the shape's scale
constexpr double kAgreementInterval = 0.09;
// Rosenbrock solves the algebraic unknowns at every stage: 1e7 evaluations at 1e-10.
constexpr double kAgreementEvals = 2e7;

const char kEnergyAtRestarts[] =
    "the multi-step methods lose a little energy at every bounce: the low-order steps of their restarts after each "
    "service add up (1e-5 after 22 bounces at 1e-10, where the one-step methods keep 1e-7)";
const char kRosenbrockAlgebraic[] =
    "Rosenbrock with algebraic unknowns is off by the square root of its tolerance (the first crossing 4e-7 early at "
    "1e-10, after 1e7 evaluations)";

// Algorithms that do not agree today, and shapes on which failing is right.
struct Disagreement {
  const char* shape;
  int algorithm;      // 0: every algorithm
  const char* fails;  // the run fails saying this (null: it finishes, off the others)
  const char* fault;  // the known fault (null: failing is right)
};
const Disagreement kDisagreements[] = {
    {"BallAtRest", 0, kAccumulate, nullptr},
    {"ShortFlights", 1, nullptr, kEnergyAtRestarts},
    {"ShortFlights", 2, nullptr, kEnergyAtRestarts},
    {"ShortFlights", 14, nullptr, kEnergyAtRestarts},
    {"ShortFlights", 15, nullptr, kEnergyAtRestarts},
    {"AlgebraicEvents", 12, nullptr, kRosenbrockAlgebraic},
};

const Disagreement* DisagreementFor(const Shape& shape, int algorithm) {
  for (const Disagreement& d : kDisagreements)
    if (shape.name == std::string(d.shape) && (d.algorithm == 0 || d.algorithm == algorithm)) return &d;
  return nullptr;
}

bool KnownOff(const Shape& shape, int algorithm) {
  const Disagreement* d = DisagreementFor(shape, algorithm);
  return d != nullptr && d->fails == nullptr;
}

// The largest difference of two runs over the rows both have at the same time (a failed
// run's last row left out), relative to 1 + the shape's scale; the row's time in *at.
double Difference(const Shape& shape, const Result& a, const Result& b, double* at) {
  const size_t na = a.rows.size() - (a.failed && !a.rows.empty() ? 1 : 0);
  const size_t nb = b.rows.size() - (b.failed && !b.rows.empty() ? 1 : 0);
  double worst = 0.0;
  for (size_t i = 0; i < na && i < nb; ++i) {
    if (a.rows[i].t != b.rows[i].t) continue;
    if (shape.resolvedUntil > 0.0 && a.rows[i].t > shape.resolvedUntil) break;
    for (size_t k = 0; k < shape.vars.size(); ++k) {
      const double d = std::fabs(a.rows[i].values[k] - b.rows[i].values[k]) / (1.0 + shape.scale);
      if (!(d <= worst)) {
        worst = d;
        *at = a.rows[i].t;
      }
    }
  }
  return worst;
}

class ShapeAgreement : public ::testing::TestWithParam<const char*> {};

TEST_P(ShapeAgreement, VariableStepAlgorithmsAgreeAtATightTolerance) {
  const Shape* shape = FindShape(GetParam());
  ASSERT_NE(shape, nullptr);
  Model model(LibraryFor(*shape).c_str());
  ASSERT_TRUE(model.Ready());
  std::vector<Result> results;
  for (int algorithm : kVariableStep) {
    results.push_back(
        RunShape(model, *shape, algorithm, 10, kAgreementTolerance, 0.0, kAgreementInterval, kAgreementEvals, false));
    const Result& r = results.back();
    const Disagreement* d = DisagreementFor(*shape, algorithm);
    ASSERT_TRUE(r.ended) << shape->name << " ialg=" << algorithm;
    if (d != nullptr && d->fails != nullptr) {
      EXPECT_TRUE(r.failed && Says(r.messages, d->fails))
          << shape->name << " ialg=" << algorithm << ": expected to fail saying \"" << d->fails << "\": "
          << r.messages;
    } else {
      EXPECT_FALSE(r.failed) << shape->name << " ialg=" << algorithm << " failed: " << r.messages;
    }
  }
  for (size_t i = 0; i < results.size(); ++i) {
    const bool off = KnownOff(*shape, kVariableStep[i]);
    double widest = 0.0;  // from the algorithms that agree
    for (size_t j = 0; j < results.size(); ++j) {
      if (j == i || KnownOff(*shape, kVariableStep[j])) continue;
      double at = 0.0;
      const double d = Difference(*shape, results[i], results[j], &at);
      widest = std::max(widest, d);
      if (!off && j > i) {
        EXPECT_LE(d, kAgreement) << shape->name << ": ialg=" << kVariableStep[i] << " and ialg=" << kVariableStep[j]
                                 << " differ at t=" << at;
      }
    }
    if (off) {
      EXPECT_GT(widest, kAgreement) << shape->name << " ialg=" << kVariableStep[i] << " now agrees with the others ("
                                    << DisagreementFor(*shape, kVariableStep[i])->fault
                                    << "); if mended, move its entry";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapeAgreement, ::testing::ValuesIn(ShapeNames()),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
