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

struct Frame {
  bool initializing;  // the model's reset pass
  bool stepStart;     // the first derivative evaluation of a step
  double t;
};

// The frame of a live instance's integrator; false when there is none (the operator then
// leaves its outputs alone). Read under the instance's pin: nothing of it is kept.
bool FrameOf(uint32_t index, Frame* f) {
  const ModelInstanceRef inst(PlimSimRuntime::GetInstance(), index);
  if (!inst || inst->solver == nullptr) return false;
  const Integrator* integrator = inst->solver->integrator;
  if (integrator == nullptr || integrator->indVar == nullptr) return false;
  *f = {integrator->initializationInProgress, integrator->firstDerivEvalOfStep, *integrator->indVar};
  return true;
}

}  // namespace

extern "C" {

void zzdlim(uint32_t index, double* out, double* offset, double initialOffset, double x, double y,
            double lo, double hi) {
  Frame f;
  if (!FrameOf(index, &f)) return;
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
  Frame f;
  if (!FrameOf(index, &f)) return;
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
  Frame f;
  if (!FrameOf(1, &f)) return;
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
  Frame f;
  if (!FrameOf(index, &f)) return;
  // Before the buffer is looked at: neither position indexes it here.
  if (delay < 0.0) {
    rt->PlimSimWriteMessage(index, Integrator::FormatText("Negative delay value of %lf.\n", delay).c_str());
    *cursor = *newest;
    return;
  }
  // A history needs two points; positions found outside the buffer start it afresh.
  if (n < 2) {
    rt->PlimSimWriteMessage(index, kInsufficientArea);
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
  if (f.stepStart) {
    *overwrite = 0;
    if (f.t > timeBuffer[*newest] + minimumSpacing) {
      *newest = (*newest + 1) % n;
      timeBuffer[*newest] = f.t;
      valueBuffer[*newest] = x;
    }
  } else if (*overwrite != 0) {
    timeBuffer[*newest] = f.t;
    valueBuffer[*newest] = x;
  }

  const double td = f.t - delay;
  int32_t c = *cursor;
  while (timeBuffer[c] >= td) {
    c = (c + n - 1) % n;
    if (c == *newest) {
      // The history does not reach back to td.
      *cursor = c;
      rt->PlimSimWriteMessage(index, kInsufficientArea);
      return;
    }
  }
  int32_t next = (c + 1) % n;
  while (timeBuffer[next] < td && c != *newest) {
    c = next;
    next = (c + 1) % n;
  }
  if (c == *newest) {
    // td lies after the newest stored time: a temporary point, overwritten by the next append.
    timeBuffer[next] = f.t;
    valueBuffer[next] = x;
  }
  *cursor = c;
  *out = valueBuffer[c] +
         (td - timeBuffer[c]) * (valueBuffer[next] - valueBuffer[c]) / (timeBuffer[next] - timeBuffer[c]);
}

void zzexp(uint32_t index, double tau, double initialFraction, uint8_t on, uint8_t* previousOn,
           double* out, double* switchTime, double* fraction) {
  Frame f;
  if (!FrameOf(index, &f)) return;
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
  Frame f;
  if (!FrameOf(index, &f)) return;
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
