#pragma once
#include "engine/integrators/MultiValueMethodIntegrator.h"

// Adams-Moulton formulas of orders 1 to 7, corrected by functional iteration.
class AdamsMoultonIntegrator : public MultiValueMethodIntegrator {
public:
    AdamsMoultonIntegrator();
    ~AdamsMoultonIntegrator() override;
    void Step() override;
};
