/*
 * Keeps raw Event pointers in a std::list that is sorted on insert, and lets callers walk it with
 * iterators or look events up by id or by address. Each removal comes in two forms: Remove only
 * unlinks the pointer, while Delete unlinks it and destroys the event. Lookups by id take the
 * first match from the front, so of two events with the same id, the one with the smaller key is
 * found.
 */
#include "engine/EventQueue.h"

#include <algorithm>

#include "engine/Event.h"

EventQueue::EventQueue() = default;

EventQueue::~EventQueue() = default;

void EventQueue::AddEvent(Event* event) {
    if (event == nullptr) return;
    const double t = event->GetTimeStamp();
    const uint32_t id = event->GetEventId();
    auto it = m_events.begin();
    for (; it != m_events.end(); ++it) {
        const Event* listed = *it;
        // Stops at the first strictly greater key. With (1.0, 5) and (2.0, 1) listed, adding (1.0,
        // 3) goes in front of (1.0, 5), while another (2.0, 1) goes after the one already there.
        if (listed->GetTimeStamp() > t || (listed->GetTimeStamp() == t && listed->GetEventId() > id)) break;
    }
    m_events.insert(it, event);
}

EventQueue::Iterator EventQueue::GetListStart() { return m_events.begin(); }

bool EventQueue::IsListEnd(Iterator it) { return it == m_events.end(); }

Event* EventQueue::GetEvent(Iterator it) { return it == m_events.end() ? nullptr : *it; }

std::list<Event*>::iterator EventQueue::FindId(uint32_t id) {
    return std::find_if(m_events.begin(), m_events.end(),
                        [id](const Event* e) { return e != nullptr && e->GetEventId() == id; });
}

Event* EventQueue::GetEvent(uint32_t id) {
    auto it = FindId(id);
    return it == m_events.end() ? nullptr : *it;
}

uint32_t EventQueue::GetNumberPendingEvents() const { return static_cast<uint32_t>(m_events.size()); }

void EventQueue::DeleteEvent(uint32_t id) {
    auto it = FindId(id);
    if (it == m_events.end()) return;
    Event* event = *it;
    m_events.erase(it);
    delete event;
}

void EventQueue::RemoveEvent(uint32_t id) {
    auto it = FindId(id);
    if (it != m_events.end()) m_events.erase(it);
}

void EventQueue::DeleteEvent(Event* event) {
    if (event == nullptr) return;
    auto it = std::find(m_events.begin(), m_events.end(), event);
    if (it == m_events.end()) return;
    m_events.erase(it);
    delete event;
}

void EventQueue::RemoveEvent(Event* event) {
    if (event == nullptr) return;
    auto it = std::find(m_events.begin(), m_events.end(), event);
    if (it != m_events.end()) m_events.erase(it);
}

void EventQueue::DeleteAllEvents() {
    for (Event* event : m_events) delete event;
    m_events.clear();
}

void EventQueue::RemoveAllEvents() { m_events.clear(); }

void EventQueue::MoveTo(EventQueue* target) {
    // Into itself the list would be emptied and its events lost.
    if (target == nullptr || target == this) return;
    CopyTo(target);
    // The target sorts each event by the same key, so the moved events keep their relative order
    // there.
    m_events.clear();
}

void EventQueue::CopyTo(EventQueue* target) {
    // Into itself the walk would meet the entries it adds and never end.
    if (target == nullptr || target == this) return;
    // Afterwards both queues list the same objects, so only one of them may delete any of these
    // events.
    for (Event* event : m_events) target->AddEvent(event);
}

// Reading from the back gives the greatest key first: of time stamps 1.0 and 3.0, the 3.0 event.
Event* EventQueue::PeekNextEvent() { return m_events.empty() ? nullptr : m_events.back(); }

void EventQueue::RemoveNextEvent() {
    // Only unlinks the event; the caller still owns it.
    if (!m_events.empty()) m_events.pop_back();
}

void EventQueue::DeleteNextEvent() {
    if (m_events.empty()) return;
    Event* event = m_events.back();
    m_events.pop_back();
    delete event;
}
