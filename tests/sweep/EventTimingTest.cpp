// State events whose timing the sweep's bounds cannot see: a thermostat's switch times
// against their closed form under every algorithm at a tight tolerance, and two crossings
// 1e-12 apart over a scan of where they lie.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/sweep/SweepModelRun.h"

namespace {

using sweep::FixedStepOrder;
using sweep::kAlgorithms;
using sweep::Result;
using Row = sweep::Output;

// The sweep model (tests/sweepmodel), one shape per run, intervals ending on events.
class SweepModel {
 public:
  SweepModel() : model_(PLIM_SWEEPMODEL_PATH) {}
  bool Ready() const { return model_.Ready(); }
  void Set(const char* name, double v) { model_.Set(name, v); }

  // Runs shape `prob` to `stoptime`, recording `vars` per row.
  Result Go(int prob, double stoptime, int algorithm, int nstp, double tol, double t0, double cint,
            const std::vector<const char*>& vars) {
    return model_.Run({prob, stoptime, algorithm, nstp, tol, t0, cint, 2e6, true, false, vars});
  }

 private:
  sweep::Model model_;
};

bool Report() { return std::getenv("PLIM_SWEEP_REPORT") != nullptr; }

// PLIM_SWEEP_ONLY=ALGORITHM runs that algorithm alone, as in the sweep.
bool Skipped(int algorithm) {
  const char* only = std::getenv("PLIM_SWEEP_ONLY");
  return only != nullptr && std::atoi(only) != algorithm;
}

// ---------------------------------------------------------------------------------------
// The thermostat: T' = -0.5 (T - 10) + 15 u from 20 with the heater on; off when T rises
// through 21, on when it falls through 19.

std::vector<double> ExactSwitches(double until) {
  const double on = 2.0 * std::log(21.0 / 19.0), off = 2.0 * std::log(11.0 / 9.0);
  std::vector<double> times;
  double t = 2.0 * std::log(20.0 / 19.0);
  for (bool heating = true; t <= until; heating = !heating) {
    times.push_back(t);
    t += heating ? off : on;
  }
  return times;
}

// The times after the start at which a run's rows show the heater switched.
std::vector<double> SwitchesOf(const Result& run, double t0) {
  std::vector<double> times;
  for (size_t i = 1; i < run.rows.size(); ++i)
    if (run.rows[i].values[0] != run.rows[i - 1].values[0]) times.push_back(run.rows[i].t - t0);
  return times;
}

double WorstSwitchError(const std::vector<double>& seen, const std::vector<double>& exact) {
  double worst = 0.0;
  for (size_t i = 0; i < seen.size() && i < exact.size(); ++i) worst = std::fmax(worst, std::fabs(seen[i] - exact[i]));
  return worst;
}

// Every service starts the integrators that keep a history afresh: a switch of the heater
// changes the derivatives and nothing else, and a history across it made the library and
// multi-value methods fail or wander. Each run must finish with every switch. A variable-
// step run's switches lie within its tolerance's reach: twice the tolerance relative to
// 1 + |T| per evaluation, added up, over the slowest rate at which T passes a level (4.5 a
// unit of time through 19). A fixed-step method's switch times converge at its order from
// two step sizes, until they reach the search's floor. Every switch may be serviced up to
// the search's resolution late, and moves the ones after it by as much.
TEST(ThermostatSwitchTimes, EveryAlgorithmSwitchesWhereTheClosedFormDoes) {
  SweepModel model;
  ASSERT_TRUE(model.Ready());
  const double stoptime = 20.0, cint = 0.1, scale = 21.0, slowest = 4.5, resolution = 1e-9;
  const std::vector<double> exact = ExactSwitches(stoptime);
  const double floor = exact.size() * resolution;
  for (int algorithm : kAlgorithms) {
    if (Skipped(algorithm)) continue;
    const int order = FixedStepOrder(algorithm);
    for (double tol : {1e-4, 1e-8}) {
      double coarser = 0.0;  // a fixed-step method's error at the coarser step
      for (int nstp : {10, 20}) {
        if (order == 0 && nstp != 10) continue;
        const Result run = model.Go(6, stoptime, algorithm, nstp, tol, 0.0, cint, {"u1", "evals"});
        const std::vector<double> seen = SwitchesOf(run, 0.0);
        const double worst = WorstSwitchError(seen, exact);
        const double evals = run.rows.empty() ? 0.0 : run.rows.back().values[1];
        char line[512];
        std::snprintf(line, sizeof line, "thermostat ialg=%d nstp=%d tol=%g: %s, %zu switches of %zu, worst %.3g off",
                      algorithm, nstp, tol, run.failed ? "failed" : run.ended ? "finished" : "no end", seen.size(),
                      exact.size(), worst);
        if (Report()) std::printf("%s\n", line);
        EXPECT_TRUE(run.ended && !run.failed) << line << ": " << run.messages;
        EXPECT_EQ(seen.size(), exact.size()) << line;
        if (order == 0) {
          EXPECT_LE(worst, floor + 2.0 * evals * tol * (1.0 + scale) / slowest) << line;
        } else if (nstp == 10) {
          coarser = worst;
        } else if (worst > 2.0 * floor) {
          EXPECT_GE(std::log2(coarser / worst), order - 0.5) << line << " against " << coarser << " at twice the step";
        }
      }
    }
  }
}

// Two rising crossings d apart (1e-12 to 1e-10), y1 - c1 and y1 - c1 + d with y1' = 1,
// switch on the rates of y2 and y3: y2(5) = 5 - c1, y3(5) = 5 - c1 + d. Where one crossing
// is located the other's function can be exactly 0; that must not hide its crossing,
// wherever the pair lies on the grid.
TEST(CloseCrossings, BothAreServicedWhereverThePairLies) {
  SweepModel model;
  ASSERT_TRUE(model.Ready());
  const double stoptime = 5.0, cint = 0.1, tol = 1e-4;
  for (int algorithm : kAlgorithms) {
    if (Skipped(algorithm)) continue;
    int wrong = 0;
    for (double d : {1e-12, 1e-11, 1e-10}) {
      for (int k = 5; k <= 40; ++k) {
        const double c1 = k / 10.0;
        model.Set("c1", c1);
        model.Set("c2", d);
        const Result run = model.Go(8, stoptime, algorithm, 10, tol, 0.0, cint, {"y2", "y3"});
        ASSERT_FALSE(run.rows.empty());
        const Row& last = run.rows.back();
        // y1 is linear in t, which every method integrates exactly: what is left is the
        // search's resolution, 1e-9, and the rounding of the sums.
        const double off = std::fmax(std::fabs(last.values[0] - (stoptime - c1)),
                                     std::fabs(last.values[1] - (stoptime - c1 + d)));
        const bool right = run.ended && !run.failed && std::fabs(last.t - stoptime) < 1e-9 && off < 1e-7;
        if (Report() || !right)
          std::printf("close crossings ialg=%d c1=%g d=%g: %s at t=%.12g, y2=%.12g y3=%.12g (%.3g off)\n", algorithm,
                      c1, d, run.failed ? "failed" : run.ended ? "finished" : "no end", last.t, last.values[0],
                      last.values[1], off);
        if (!right) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << "ialg=" << algorithm;
  }
}

}  // namespace
