/*
 * Builds solver events on top of Event, filling in the solver fields and leaving the serial
 * number, source and user data at Event's own defaults.
 */
#include "engine/OdeEvent.h"

OdeEvent::OdeEvent()
    : Event(),
      eventType(OdeTimeEvent),
      instanceIndex(0),
      eventNumber(0),
      value(0.0),
      flag(nullptr),
      interval(nullptr),
      active(false) {}

// The flag form: `interval` stays null, so the event has no period pointer.
OdeEvent::OdeEvent(double timeStamp, uint32_t id, OdeEventType type, double value_, uint32_t instanceIndex_,
                   uint32_t eventNumber_, bool* flag_)
    : Event(timeStamp, id),
      eventType(type),
      instanceIndex(instanceIndex_),
      eventNumber(eventNumber_),
      value(value_),
      flag(flag_),
      interval(nullptr),
      active(false) {}

// The interval form: here `flag` stays null instead.
OdeEvent::OdeEvent(double timeStamp, uint32_t id, OdeEventType type, double value_, uint32_t instanceIndex_,
                   uint32_t eventNumber_, double* interval_)
    : Event(timeStamp, id),
      eventType(type),
      instanceIndex(instanceIndex_),
      eventNumber(eventNumber_),
      value(value_),
      flag(nullptr),
      interval(interval_),
      active(false) {}

// `source` is dereferenced without a check, so it must not be null; it is the only constructor
// that copies `zeroSide`.
OdeEvent::OdeEvent(const OdeEvent* source)
    : Event(source->GetTimeStamp(), source->GetEventId()),
      eventType(source->eventType),
      instanceIndex(source->instanceIndex),
      eventNumber(source->eventNumber),
      value(source->value),
      flag(source->flag),
      interval(source->interval),
      active(source->active),
      zeroSide(source->zeroSide) {}

OdeEvent::~OdeEvent() = default;
