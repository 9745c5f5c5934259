#pragma once
// Event pointers in ascending order of time stamp, then id; equal keys keep the order
// of adding. The queue never owns its events: only the Delete operations destroy them.
#include <cstdint>
#include <list>

class Event;

class EventQueue {
public:
    typedef std::list<Event*>::iterator Iterator;

    EventQueue();
    virtual ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // Inserts behind every listed event with a smaller or equal key; null is ignored.
    void AddEvent(Event* event);

    Iterator GetListStart();
    bool IsListEnd(Iterator it);
    // The event at `it`; null at the end.
    Event* GetEvent(Iterator it);
    // The first event from the front with that id; null when none.
    Event* GetEvent(uint32_t id);
    uint32_t GetNumberPendingEvents() const;

    void DeleteEvent(uint32_t id);
    void RemoveEvent(uint32_t id);
    // Only that very object, and only when it is listed.
    void DeleteEvent(Event* event);
    void RemoveEvent(Event* event);
    void DeleteAllEvents();
    void RemoveAllEvents();

    // Adds every listed event to `target`, then empties this list.
    void MoveTo(EventQueue* target);
    // Adds every listed event to `target`; both queues then list the same objects.
    void CopyTo(EventQueue* target);

    // The back of the list (the greatest key); null when empty.
    Event* PeekNextEvent();
    void RemoveNextEvent();
    void DeleteNextEvent();

private:
    std::list<Event*>::iterator FindId(uint32_t id);

    std::list<Event*> m_events;
};
