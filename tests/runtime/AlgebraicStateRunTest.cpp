// The test model's algebraic state through the runtime's reset operator and
// communication intervals, under each kind of integrator.
#include <cmath>

#include "TestModelFixture.h"
#include "runtime/ModelInterface.h"
#include "runtime/operators/ModelOperators.h"

namespace tmd = testmodel;

namespace {

class AlgebraicStateRun : public TestModel {};

TEST_F(AlgebraicStateRun, StateFollowsItsClosedFormFromTheResetPassOn) {
  // Euler, Runge-Kutta 4, Adams-Bashforth 2, Adams-Moulton, Gear, the two Fehlberg
  // pairs, Rosenbrock, DLSODES.
  for (int32_t algorithm : {3, 5, 13, 1, 2, 8, 9, 12, 14}) {
    tmd::RestoreLoadValues();
    PlimSetLong(instance, tmd::ialg, algorithm);
    PlimSetRelativeError(instance, tmd::z, 1e-10);
    PlimSetAbsoluteError(instance, tmd::z, 1e-10);
    zznits(instance, "");
    zzrset(instance);
    // y starts at 4 and z at 0; z = 2y to its allowed error max(1e-10, 1e-10 |z|).
    EXPECT_NEAR(PlimGetDouble(instance, tmd::z), 8.0, 1e-9) << algorithm;
    for (int k = 0; k < 10; ++k) PlimSimIntegrate(instance);
    EXPECT_NEAR(PlimGetDouble(instance, tmd::t), 1.0, 1e-12) << algorithm;
    const double y = PlimGetDouble(instance, tmd::y);
    EXPECT_NEAR(y, 5.0, 1e-9) << algorithm;  // y' = 1
    EXPECT_NEAR(PlimGetDouble(instance, tmd::z), 2.0 * y, 1e-9) << algorithm;
    EXPECT_FALSE(PlimGetBool(instance, PlimGetSymbolIndex("zzstopflag"))) << algorithm;
  }
  EXPECT_TRUE(messages().empty()) << messages().front();
}

}  // namespace
