/*
 * Checks IntegratorSettings, whose getters read and setters write through one pointer field per
 * setting, with every test expanding the single table below through its own macro. The cases are:
 * what a new object reads; that a null pointer reads a built-in value and drops writes; that a
 * setter lands in the storage it is aimed at; that Copy shares pointers but leaves intervalDone;
 * and that SetDefaultValues writes only some settings. Booleans are stored as uint8_t and read
 * back as bool, so each table row names both the getter type and the storage type.
 */
#include <gtest/gtest.h>

#include "engine/integrators/IntegratorSettings.h"

namespace {

// Every setting with its getter, setter, pointer field, built-in value and a value
// different from it, so one table drives the checks of all of them.
#define PLIM_SETTINGS(X)                                                        \
    X(CommInterval, commInterval, double, double, 0.1, 2.5)                             \
    X(Algoritm, algoritm, int32_t, int32_t, 5, 12)                                       \
    X(StepsPerCint, stepsPerCint, int32_t, int32_t, 10, 3)                               \
    X(MaxStepSize, maxStepSize, double, double, 1e9, 7.0)                               \
    X(MinStepSize, minStepSize, double, double, 1e-9, 1e-3)                             \
    X(MinStepSizeViolation, minStepSizeViolation, bool, uint8_t, false, true)            \
    X(StopFlag, stopFlag, bool, uint8_t, false, true)                                    \
    X(NumCommIntsPerOuput, numCommIntsPerOuput, int32_t, int32_t, 1, 4)                  \
    X(CurrIntegrationOrder, currIntegrationOrder, int32_t, int32_t, 0, 3)                \
    X(ComputeJacobValidity, computeJacobValidity, bool, uint8_t, true, false)            \
    X(CurrActualStepSize, currActualStepSize, double, double, 0.0, 0.25)                \
    X(DoublePrecStates, doublePrecStates, bool, uint8_t, false, true)                    \
    X(ErrsBasedOnCurrState, errsBasedOnCurrState, bool, uint8_t, false, true)            \
    X(ForceExtraDerivEval, forceExtraDerivEval, bool, uint8_t, false, true)              \
    X(MaxIntegOrder, maxIntegOrder, int32_t, int32_t, 6, 2)                              \
    X(NoExtraEvals, noExtraEvals, bool, uint8_t, false, true)                            \
    X(JacobNonlinThresh, jacobNonlinThresh, double, double, 0.2, 0.9)                   \
    X(TwoSidedMatrixEval, twoSidedMatrixEval, bool, uint8_t, false, true)                \
    X(WriteEventDescription, writeEventDescription, bool, uint8_t, true, false)          \
    X(WriteErrorSummary, writeErrorSummary, bool, uint8_t, true, false)                  \
    X(WriteNormalData, writeNormalData, bool, uint8_t, false, true)                      \
    X(WriteExtraData, writeExtraData, bool, uint8_t, false, true)                        \
    X(NumDebugDumps, numDebugDumps, int32_t, int32_t, 0, 9)                              \
    X(IndVarInitVal, indVarInitVal, double, double, 0.0, -3.5)                          \
    X(CommIntOnEvent, commIntOnEvent, bool, uint8_t, true, false)                        \
    X(JacUpperBandwidth, jacUpperBandwidth, int32_t, int32_t, -1, 4)                     \
    X(JacLowerBandwidth, jacLowerBandwidth, int32_t, int32_t, -1, 2)                     \
    X(OdepackMethodFlag, odepackMethodFlag, int32_t, int32_t, 222, 213)

TEST(IntegratorSettings, NewObjectReadsTheBuiltInValueOfEverySetting)
{
    // Those up to indVarInitVal get their defaults; the rest, which the defaults never
    // write, start at the values a null pointer reads.
    IntegratorSettings settings;
// Each expansion compares one getter with its row's built-in value, cast to the getter's type so
// that the bool and int32_t rows compare like with like. The setting's name goes into the failure
// text.
#define CHECK_DEFAULT(Name, field, type, stype, builtIn, other) \
    EXPECT_EQ(settings.Get##Name(), static_cast<type>(builtIn)) << #Name;
    PLIM_SETTINGS(CHECK_DEFAULT)
#undef CHECK_DEFAULT
    EXPECT_FALSE(settings.intervalDone);
}

TEST(IntegratorSettings, NullPointerReadsBuiltInValueAndIgnoresWrites)
{
    IntegratorSettings settings;
// The write of the other value has to vanish: with the pointer null, the getter still gives the
// built-in value. No setting may fall back on some hidden copy.
#define CHECK_NULL(Name, field, type, stype, builtIn, other)                      \
    settings.field = nullptr;                                              \
    settings.Set##Name(static_cast<type>(other));                          \
    EXPECT_EQ(settings.Get##Name(), static_cast<type>(builtIn)) << #Name;
    PLIM_SETTINGS(CHECK_NULL)
#undef CHECK_NULL
}

TEST(IntegratorSettings, SetterWritesThroughTheAimedPointer)
{
    IntegratorSettings settings;
// Storage starts at the built-in value and the setter must move it to the other value. Storage is
// then reset by hand and must show through the getter, so the getter reads the pointer afresh and
// not a copy. The pointer goes back to null before the block ends, so settings never keeps the
// address of storage that has gone.
#define CHECK_AIMED(Name, field, type, stype, builtIn, other)              \
    {                                                               \
        stype storage = static_cast<stype>(builtIn);                \
        settings.field = &storage;                                  \
        settings.Set##Name(static_cast<type>(other));               \
        EXPECT_EQ(storage, static_cast<stype>(other)) << #Name;     \
        storage = static_cast<stype>(builtIn);                      \
        EXPECT_EQ(settings.Get##Name(), static_cast<type>(builtIn)) << #Name; \
        settings.field = nullptr;                                   \
    }
    PLIM_SETTINGS(CHECK_AIMED)
#undef CHECK_AIMED
}

TEST(IntegratorSettings, CopySharesStorageAndLeavesIntervalDone)
{
    IntegratorSettings a;
    IntegratorSettings b;
    uint8_t modelStopFlag = 0;
    a.stopFlag = &modelStopFlag;
    b.intervalDone = true;

    // After Copy, b uses a's pointers, so a's stop flag set through a is read through b and lands
    // in modelStopFlag. b's own intervalDone stays true because Copy does not touch it.
    b.Copy(&a);
    a.SetStopFlag(true);
    EXPECT_TRUE(b.GetStopFlag());
    EXPECT_TRUE(modelStopFlag);
    EXPECT_TRUE(b.intervalDone);

    // Every pointer is shared, so a write through either object is seen by the other.
#define CHECK_SHARED(Name, field, type, stype, builtIn, other)             \
    EXPECT_EQ(b.field, a.field) << #Name;                           \
    b.Set##Name(static_cast<type>(other));                          \
    EXPECT_EQ(a.Get##Name(), static_cast<type>(other)) << #Name;
    // Each pointer field must be equal in both objects, and a write through b must be read through
    // a. This holds even for fields that are still null, where both sides read the built-in value
    // only if other equals it.
    PLIM_SETTINGS(CHECK_SHARED)
#undef CHECK_SHARED
}

TEST(IntegratorSettings, SetDefaultValuesWritesThroughPointersAndKeepsEventBandAndMethodSettings)
{
    IntegratorSettings settings;
    double cint = 9.0;
    uint8_t stop = 1;
    int32_t order = 3;
    uint8_t commIntOnEvent = 0;
    int32_t upper = 7;
    int32_t lower = 8;
    int32_t methodFlag = 210;
    settings.commInterval = &cint;
    settings.stopFlag = &stop;
    settings.currIntegrationOrder = &order;
    settings.commIntOnEvent = &commIntOnEvent;
    settings.jacUpperBandwidth = &upper;
    settings.jacLowerBandwidth = &lower;
    settings.odepackMethodFlag = &methodFlag;
    settings.maxStepSize = nullptr;  // skipped, no crash
    settings.intervalDone = true;

    // Every target starts away from its default, so each value checked below shows whether
    // SetDefaultValues wrote it.
    settings.SetDefaultValues();

    // Written: commInterval 0.1, stop cleared, order 0, commIntOnEvent cleared. Kept: the band
    // widths 7 and 8 and the method flag 210 do not go to -1, -1 and 222. intervalDone is cleared
    // as well.
    EXPECT_EQ(cint, 0.1);
    EXPECT_FALSE(stop);
    EXPECT_EQ(order, 0);
    EXPECT_FALSE(commIntOnEvent);
    EXPECT_EQ(upper, 7);
    EXPECT_EQ(lower, 8);
    EXPECT_EQ(methodFlag, 210);
    EXPECT_FALSE(settings.intervalDone);
}

}  // namespace

namespace {

// A byte of 2, as a host might leave it, reads as true. SetStopFlag(true) then stores 1, not the
// earlier byte.
TEST(IntegratorSettings, AnyNonZeroByteOfABooleanReadsAsTrue)
{
    IntegratorSettings settings;
    uint8_t byte = 2;  // a host may write any byte into a boolean of the model
    settings.stopFlag = &byte;
    EXPECT_TRUE(settings.GetStopFlag());
    settings.SetStopFlag(true);
    EXPECT_EQ(byte, 1);
}

}  // namespace
