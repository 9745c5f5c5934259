#pragma once
// A solver event: what the solver needs to service a time, interval or state event.
#include <cstdint>

#include "engine/Event.h"

enum OdeEventType : int32_t {
    OdeTimeEvent = 0,          // falls due once when the independent variable reaches `value`
    OdeIntervalEvent = 1,      // falls due at `value`, then re-armed one period later
    OdeStateEvent = 2,         // crossing function changes sign in either direction
    OdeStateEventRising = 3,   // crossing function rises through zero
    OdeStateEventFalling = 4,  // crossing function falls through zero
};

class OdeEvent : public Event {
public:
    OdeEvent();
    OdeEvent(double timeStamp, uint32_t id, OdeEventType type, double value, uint32_t instanceIndex,
             uint32_t eventNumber, bool* flag);
    OdeEvent(double timeStamp, uint32_t id, OdeEventType type, double value, uint32_t instanceIndex,
             uint32_t eventNumber, double* interval);
    // Copies the solver fields (`active` too) and the time stamp and id; no serial
    // number, source, targets or user data.
    explicit OdeEvent(const OdeEvent* source);
    ~OdeEvent() override;

    OdeEventType eventType;
    uint32_t instanceIndex;  // first derivative-function argument while serviced
    uint32_t eventNumber;    // second argument; also the model's number of the event
    double value;            // due time, or the latest value of the crossing function
    bool* flag;              // model-owned; true while the event is serviced
    double* interval;        // model-owned period of an interval event
    bool active;             // a state event whose crossing is being located
    // A state event's value of exactly 0 at a point where it was not serviced: the side
    // (1 or -1) it came from, which the value stands for; 0 when it stands for itself.
    double zeroSide = 0.0;
};
