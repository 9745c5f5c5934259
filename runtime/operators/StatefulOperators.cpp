// Operators that keep memory across derivative evaluations in variables the model owns.
// They update that memory only at the first evaluation of an integration step and take
// their initial values while the model's reset pass is in progress.
#include <cfloat>
#include <cmath>
#include <string>

#include "engine/OdeSolver.h"
#include "runtime/PlimSimRuntime.h"
#include "runtime/operators/ModelOperators.h"
#include "runtime/operators/RandomNumber.h"

namespace {

const char kInsufficientArea[] = "Insufficient area for delay function.\n";
// A few rounding errors relative to the time.
const double kJumpRounding = 8.0 * DBL_EPSILON;

// The frame of a live instance's integrator (from a run, the run's own instance), read
// under the instance's pin, which it holds while the operator runs; empty when there is
// none (the operator then leaves its outputs alone).
class Frame {
 public:
  explicit Frame(uint32_t index) : inst_(PlimSimRuntime::GetInstance(), index) {
    if (!inst_ || inst_->solver == nullptr) return;
    const Integrator* integrator = inst_->solver->integrator;
    if (integrator == nullptr || integrator->indVar == nullptr) return;
    solver = inst_->solver;
    initializing = integrator->initializationInProgress;
    stepStart = integrator->firstDerivEvalOfStep;
    aroundService = integrator->evaluationKind == EvaluationKind::AroundService;
    exactTime = stepStart || integrator->evaluationKind != EvaluationKind::InsideStep;
    t = *integrator->indVar;
  }
  explicit operator bool() const { return solver != nullptr; }
  // The instance acted on: a run's own, whatever the model passed.
  uint32_t index() const { return inst_.index(); }

  OdeSolver* solver = nullptr;
  bool initializing = false;   // the model's reset pass
  bool stepStart = false;      // the first derivative evaluation of a step
  bool aroundService = false;  // the point of a service, just before it or completed after it
  bool exactTime = false;      // the time is the point's own, not one kept inside a step
  double t = 0.0;

 private:
  ModelInstanceRef inst_;
};

}  // namespace

extern "C" {

void zzdlim(uint32_t index, double* out, double* offset, double initialOffset, double x, double y,
            double lo, double hi) {
  const Frame f(index);
  if (!f) return;
  if (!f.stepStart) {
    *out = x - *offset;
    return;
  }
  if (f.initializing) *offset = initialOffset;
  if (lo < y && y < hi) {
    *out = x - *offset;
  } else if ((y - lo) * (x - *offset) > 0.0) {  // the derivative pushes further out
    *offset = x;
    *out = 0.0;
  } else {
    *out = x - *offset;
  }
}

void zzxdot(uint32_t index, double x, double ic, double* out, double* previousX, double* previousT,
            double* slope) {
  const Frame f(index);
  if (!f) return;
  if (f.stepStart && f.initializing) {
    *previousX = x;
    *previousT = f.t;
    *slope = ic;
  } else if (f.stepStart) {
    if (f.t != *previousT) *slope = (x - *previousX) / (f.t - *previousT);
    *previousX = x;
    *previousT = f.t;
  }
  *out = *slope;
}

void zzbkls(double* out, double* y, double ic, double halfWidth, double x) {
  // No index: instance 1 outside a run.
  const Frame f(1);
  if (!f) return;
  if (!f.stepStart) {
    *out = *y;
    return;
  }
  double v = f.initializing ? ic : *y;
  if (v <= x - halfWidth) v = x - halfWidth;
  if (x + halfWidth <= v) v = x + halfWidth;
  *y = v;
  *out = v;
}

double zzlimf(double* y, double x, double lo, double hi) {
  if (lo < *y && *y < hi) return x;
  if ((*y - lo) * x <= 0.0) return x;  // pointing back inside, or zero
  if (*y > hi) {
    *y = hi;
    if (lo > hi) *y = lo;
  }
  if (*y < lo) *y = lo;
  return 0.0;
}

void zzdlym(uint32_t index, double x, double ic, double delay, int32_t n, double minimumSpacing,
            double* out, double* timeBuffer, double* valueBuffer, int32_t* newest, int32_t* cursor,
            uint8_t* overwrite) {
  PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
  const Frame f(index);
  if (!f) return;
  // Every service is framed by evaluations at its point from now on (AroundService).
  f.solver->keepsInputHistories = true;
  // Before the buffer is looked at: neither position indexes it here.
  if (delay < 0.0) {
    rt->PlimSimWriteMessage(f.index(), Integrator::FormatText("Negative delay value of %lf.\n", delay).c_str());
    *cursor = *newest;
    return;
  }
  // A history needs two points; positions found outside the buffer start it afresh.
  if (n < 2) {
    rt->PlimSimWriteMessage(f.index(), kInsufficientArea);
    return;
  }
  if (*newest < 0 || *newest >= n) *newest = 0;
  if (*cursor < 0 || *cursor >= n) *cursor = 0;
  if (f.initializing) {
    // Any delayed time at or before the start yields ic.
    timeBuffer[0] = -DBL_MAX;
    timeBuffer[1] = f.t;
    valueBuffer[0] = ic;
    valueBuffer[1] = ic;
    *newest = 1;
    *cursor = 0;
  }
  const auto append = [&] {
    *newest = (*newest + 1) % n;
    timeBuffer[*newest] = f.t;
    valueBuffer[*newest] = x;
  };
  if (f.stepStart) {
    *overwrite = 0;
    if (f.t > timeBuffer[*newest] + minimumSpacing) append();
  } else if (f.aroundService) {
    // The input just before a service and just after it, both at the service's time
    // whatever the spacing: the delayed output jumps where the input jumped, one delay
    // later, instead of ramping across the step before the service.
    if (f.t > timeBuffer[*newest]) {
      append();
    } else if (f.t == timeBuffer[*newest] && x != valueBuffer[*newest]) {
      append();
      // The steps end where the jump comes out.
      f.solver->AddInputJump(f.t + delay);
    }
  } else if (*overwrite != 0) {
    timeBuffer[*newest] = f.t;
    valueBuffer[*newest] = x;
  }

  const double td = f.t - delay;
  // Where the history jumps, a point at an exact time (a step's start or end, a service)
  // takes the value after the jump when td lies on it, or within the rounding errors of
  // reaching it (a step that ends where a delayed jump comes out, AddInputJump); the
  // points inside a step lie well clear of its ends.
  double at = td;
  const double margin = kJumpRounding * std::fmax(std::fabs(f.t), std::fabs(td));
  if (f.exactTime && std::isfinite(margin)) at = td + margin;
  int32_t c = *cursor;
  while (timeBuffer[c] >= at) {
    c = (c + n - 1) % n;
    if (c == *newest) {
      // The history does not reach back to td.
      *cursor = c;
      rt->PlimSimWriteMessage(f.index(), kInsufficientArea);
      return;
    }
  }
  int32_t next = (c + 1) % n;
  while (timeBuffer[next] < at && c != *newest) {
    c = next;
    next = (c + 1) % n;
  }
  if (c == *newest) {
    // td lies after the newest stored time: a temporary point, overwritten by the next append.
    timeBuffer[next] = f.t;
    valueBuffer[next] = x;
  }
  *cursor = c;
  const double span = timeBuffer[next] - timeBuffer[c];
  // No span: the newest point and the temporary one at the same time (no delay).
  *out = span != 0.0 ? valueBuffer[c] + (td - timeBuffer[c]) * (valueBuffer[next] - valueBuffer[c]) / span
                    : valueBuffer[next];
}

void zzexp(uint32_t index, double tau, double initialFraction, uint8_t on, uint8_t* previousOn,
           double* out, double* switchTime, double* fraction) {
  const Frame f(index);
  if (!f) return;
  const bool isOn = on != 0;
  if (f.initializing) {
    *previousOn = isOn ? 0 : 1;
    *fraction = initialFraction <= 1e-30 ? 1e-30 : initialFraction >= 0.999999 ? 0.999999 : initialFraction;
  }
  const bool wasOn = *previousOn != 0;
  if (isOn && !wasOn) *switchTime = f.t + tau * std::log(1.0 - *fraction);
  if (!isOn && wasOn) *switchTime = f.t + tau * std::log(*fraction);
  *previousOn = isOn ? 1 : 0;
  const double e = std::exp((*switchTime - f.t) / tau);
  *fraction = isOn ? 1.0 - e : e;
  *out = *fraction;
}

void zzou(uint32_t index, double tau, double mean, double sigma, double* x, double* out,
          double* lastTime) {
  const Frame f(index);
  if (!f) return;
  if (f.stepStart && f.initializing) *lastTime = f.t;
  if (f.stepStart && f.t > *lastTime) {
    const double g = RandomNumber::Gaussian(0.0, sigma);
    const double dt = f.t - *lastTime;
    *x = std::exp(-dt / tau) * *x + std::sqrt(1.0 - std::exp(-2.0 * dt / tau)) * g;
    *lastTime = f.t;
  }
  *out = mean + *x;
}
}
