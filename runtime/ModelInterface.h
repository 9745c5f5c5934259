#pragma once
// The model-facing interface: what generated model code calls inside its library.
// None of it is exported; the library's own code binds to it directly.
#include <cstdint>

#include "engine/EngineTypes.h"
#include "plim.h"

extern "C" {

// Entry points a model registers with PlimSimSetSystemInfo.
typedef int (*InitializeFunction)(uint32_t instanceIndex);
typedef void (*SimulationFunction)(uint32_t instanceIndex);

// The model's registration entry, defined by the generated model and run by PlimInitialize.
void PlimSimMain(void);

void PlimSimSetSystemInfo(uint32_t symbolCount, uint32_t integrationStates, uint32_t algebraicStates,
                          uint32_t delayStates, uint32_t otherVariables, uint32_t derivativeSections,
                          uint32_t discreteSections, InitializeFunction initialize,
                          SimulationFunction simulation, DerivativeFunction derivative,
                          uint32_t userDataSize);
void PlimSimSetVariableDescriptor(uint32_t index, const char* name, PlimDataType datatype,
                                  PlimSymbolType symbolType, uint32_t e1, uint32_t e2, uint32_t e3,
                                  uint32_t e4, uint32_t e5, uint32_t e6, double relativeError,
                                  double absoluteError);
void PlimSimSetVariableExtendedInfo(uint32_t index, uint8_t f1, uint8_t f2, uint8_t f3, uint8_t f4,
                                    uint8_t f5, uint8_t f6, uint8_t f7, uint8_t f8, uint8_t f9,
                                    uint8_t f10, uint8_t f11, uint32_t firstExtraWord,
                                    uint32_t secondExtraWord);
void PlimSimSetVariablePointer(uint32_t instanceIndex, uint32_t index, void* storage);

void* PlimSimGetUserDataBlock(uint32_t instanceIndex);

// Reports a discrete event to the instance's registrations for this key.
void PlimSimDiscreteEventOccurred(uint32_t instanceIndex, uint32_t key);

// One communication interval of the instance: the model calls it once per interval.
void PlimSimIntegrate(uint32_t instanceIndex);

// Schedules a solver event: scheduleType 0 time event at `value`, 1 state event either
// direction, 2 rising, 3 falling (`value` the crossing function's current value). `flag`
// is true while the event is serviced. Always false, as the solver answers.
bool PlimSimScheduleEvent(uint32_t instanceIndex, uint32_t eventId, uint32_t eventNumber,
                          uint32_t scheduleType, double value, bool* flag);
// A periodic event whose period the solver reads through `interval` at every re-arm.
void PlimSimSetIntervalEvent(uint32_t instanceIndex, uint32_t eventId, uint32_t eventNumber,
                             double* interval);
}
