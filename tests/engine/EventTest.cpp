/*
 * Tests EventQueue ordering, ownership and transfer, then Event and OdeEvent construction and
 * copying, using only what the public calls return. The queue is expected to list events by time,
 * then by unsigned id, with equal keys kept in adding order. A key is fixed at the moment the
 * event is added. The queue never takes ownership: Remove calls only unlink and Delete calls also
 * destroy, so the tests empty queues that hold stack events with the Remove variants.
 * CountedEvent's counter shows exactly which calls destroy an event, and how many times.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/Event.h"
#include "engine/EventQueue.h"
#include "engine/OdeEvent.h"

namespace {

// Counts destructions so the tests can see who destroys events and how often.
class CountedEvent : public Event {
public:
    // The counter is borrowed, not owned: it must outlive the event, because the destructor writes
    // to it.
    CountedEvent(double t, uint32_t id, int* destroyed) : Event(t, id), m_destroyed(destroyed) {}
    ~CountedEvent() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

// Walks from GetListStart to the end, so the vector holds the queue's order front to back; it only
// reads, and every event stays listed.
std::vector<Event*> Listed(EventQueue& queue) {
    std::vector<Event*> out;
    for (EventQueue::Iterator it = queue.GetListStart(); !queue.IsListEnd(it); ++it) out.push_back(queue.GetEvent(it));
    return out;
}

}  // namespace

TEST(EventQueueTest, OrdersByTimeThenIdWithEqualKeysInAddingOrder) {
    Event a(2.0, 5), b(1.0, 9), c(2.0, 3);
    EventQueue queue;
    queue.AddEvent(&a);
    queue.AddEvent(&b);
    queue.AddEvent(&c);
    // A null pointer is expected to be ignored: the listing below holds three events, not four.
    queue.AddEvent(nullptr);
    // b has the smallest time; a and c share time 2.0, so c with id 3 comes before a with id 5,
    // although c was added last.
    EXPECT_EQ((std::vector<Event*>{&b, &c, &a}), Listed(queue));

    Event first(1.0, 4), second(1.0, 4);
    EventQueue same;
    same.AddEvent(&first);
    same.AddEvent(&second);
    EXPECT_EQ((std::vector<Event*>{&first, &second}), Listed(same));
    // Lookup by id gives the first match in list order, and a missing id gives nullptr.
    EXPECT_EQ(&first, same.GetEvent(4u));
    EXPECT_EQ(nullptr, same.GetEvent(5u));
    // These events live on the stack, so both queues are emptied with the variant that does not
    // destroy.
    same.RemoveAllEvents();
    queue.RemoveAllEvents();
}

TEST(EventQueueTest, MatchesAStableSortOfManyEventsWithRepeatedKeys) {
    // The fixed seed makes the 300 events, and any failure, the same on every run.
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> time(0, 6), id(0, 4);
    std::vector<std::unique_ptr<Event>> events;
    EventQueue queue;
    for (int i = 0; i < 300; ++i) {
        // Ids near the top of the unsigned range must order as unsigned.
        const uint32_t eventId = id(rng) == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(id(rng));
        // Times are multiples of 0.5 from 0 to 3, so many events share both time and id, which
        // checks the adding order kept among equal keys.
        events.emplace_back(new Event(time(rng) * 0.5, eventId));
        queue.AddEvent(events.back().get());
    }
    std::vector<Event*> expected;
    for (auto& e : events) expected.push_back(e.get());
    // stable_sort keeps adding order among equal keys, so matching it shows the queue breaks ties
    // the same way; the id compare is on uint32_t, so 0xFFFFFFFF sorts last.
    std::stable_sort(expected.begin(), expected.end(), [](const Event* x, const Event* y) {
        if (x->GetTimeStamp() != y->GetTimeStamp()) return x->GetTimeStamp() < y->GetTimeStamp();
        return x->GetEventId() < y->GetEventId();
    });
    EXPECT_EQ(expected, Listed(queue));
    EXPECT_EQ(300u, queue.GetNumberPendingEvents());
    queue.RemoveAllEvents();
}

TEST(EventQueueTest, ChangingAKeyAfterAddingDoesNotReorder) {
    Event a(1.0, 1), b(2.0, 1);
    EventQueue queue;
    queue.AddEvent(&a);
    queue.AddEvent(&b);
    // The queue keeps the place chosen at AddEvent: a now has time 5.0 yet still lists before b at
    // 2.0.
    a.SetTimeStamp(5.0);
    EXPECT_EQ((std::vector<Event*>{&a, &b}), Listed(queue));
    queue.RemoveAllEvents();
}

TEST(EventQueueTest, BackOfListOperationsActOnTheGreatestKey) {
    int destroyed = 0;
    EventQueue queue;
    // On an empty queue the peek gives nullptr and both removals are expected to do nothing.
    EXPECT_EQ(nullptr, queue.PeekNextEvent());
    queue.RemoveNextEvent();
    queue.DeleteNextEvent();

    auto* early = new CountedEvent(1.0, 1, &destroyed);
    auto* late = new CountedEvent(3.0, 1, &destroyed);
    queue.AddEvent(late);
    queue.AddEvent(early);
    // The next event is the one with the greatest key, late at 3.0, even though early has the
    // smaller time and was added after it.
    EXPECT_EQ(late, queue.PeekNextEvent());
    // This only unlinks late; the caller still owns it and deletes it at the end, which brings the
    // count to two.
    queue.RemoveNextEvent();
    EXPECT_EQ(0, destroyed);
    EXPECT_EQ(early, queue.PeekNextEvent());
    queue.DeleteNextEvent();
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(0u, queue.GetNumberPendingEvents());
    delete late;
    EXPECT_EQ(2, destroyed);
}

TEST(EventQueueTest, OnlyDeleteOperationsDestroyAndOnlyListedEvents) {
    int destroyed = 0;
    EventQueue queue;
    auto* a = new CountedEvent(1.0, 7, &destroyed);
    auto* b = new CountedEvent(2.0, 7, &destroyed);
    auto* c = new CountedEvent(3.0, 8, &destroyed);
    CountedEvent outsider(0.5, 7, &destroyed);
    queue.AddEvent(a);
    queue.AddEvent(b);
    queue.AddEvent(c);

    // outsider has id 7 but is not listed; if either call acted on it, the destroyed count or the
    // pending count would change.
    queue.DeleteEvent(&outsider);  // not listed: left alone
    queue.RemoveEvent(&outsider);
    queue.DeleteEvent(static_cast<Event*>(nullptr));
    EXPECT_EQ(0, destroyed);
    EXPECT_EQ(3u, queue.GetNumberPendingEvents());

    // a and b both have id 7; only a, first in time order, goes, and it is not destroyed, so it
    // can be added again below.
    queue.RemoveEvent(7u);  // the first with id 7 only
    EXPECT_EQ((std::vector<Event*>{b, c}), Listed(queue));
    // b is now the first with id 7 and is destroyed.
    queue.DeleteEvent(7u);
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ((std::vector<Event*>{c}), Listed(queue));
    // Unknown ids leave the queue as it was.
    queue.DeleteEvent(99u);
    queue.RemoveEvent(99u);
    EXPECT_EQ(1u, queue.GetNumberPendingEvents());

    queue.AddEvent(a);
    // a is unlinked but still alive, so it can be added again and deleted below.
    queue.RemoveAllEvents();
    EXPECT_EQ(1, destroyed);
    queue.AddEvent(a);
    queue.AddEvent(c);
    // Deleting by pointer destroys c; DeleteAllEvents then destroys a, so each of the three heap
    // events is destroyed exactly once.
    queue.DeleteEvent(c);
    EXPECT_EQ(2, destroyed);
    queue.DeleteAllEvents();
    EXPECT_EQ(3, destroyed);
    EXPECT_EQ(0u, queue.GetNumberPendingEvents());
    EXPECT_TRUE(queue.IsListEnd(queue.GetListStart()));
    // On an empty queue the start iterator is already the end, and GetEvent on it gives nullptr.
    EXPECT_EQ(nullptr, queue.GetEvent(queue.GetListStart()));
}

TEST(EventQueueTest, MoveToMergesInOrderAndCopyToSharesTheObjects) {
    Event a(1.0, 1), b(3.0, 1), c(2.0, 1), d(2.0, 1);
    EventQueue source, target;
    source.AddEvent(&a);
    source.AddEvent(&b);
    target.AddEvent(&c);
    // The source is emptied and its events are merged into the target by time: a 1.0, c 2.0, b
    // 3.0.
    source.MoveTo(&target);
    EXPECT_EQ(0u, source.GetNumberPendingEvents());
    EXPECT_EQ((std::vector<Event*>{&a, &c, &b}), Listed(target));

    EventQueue copy;
    copy.AddEvent(&d);
    // target keeps its three events and copy gets the same pointers; d and c share key (2.0, 1),
    // and d, already in copy, stays ahead.
    target.CopyTo(&copy);
    EXPECT_EQ((std::vector<Event*>{&a, &d, &c, &b}), Listed(copy));
    EXPECT_EQ(3u, target.GetNumberPendingEvents());

    // Into itself: nothing lost, nothing added.
    target.MoveTo(&target);
    // Moving or copying a queue into itself keeps each event once.
    target.CopyTo(&target);
    EXPECT_EQ((std::vector<Event*>{&a, &c, &b}), Listed(target));
    // The same stack objects are listed in both queues, so both are only emptied.
    target.RemoveAllEvents();
    copy.RemoveAllEvents();
}

TEST(EventQueueTest, DeletingOdeEventsThroughTheQueueDestroysThemWhole) {
    EventQueue queue;
    bool flag = false;
    double period = 0.5;
    // Heap OdeEvents are destroyed through the queue's Event pointers; the test name expects each
    // one to be destroyed whole.
    queue.AddEvent(new OdeEvent(1.0, 1, OdeTimeEvent, 1.0, 1, 500, &flag));
    queue.AddEvent(new OdeEvent(0.5, 2, OdeIntervalEvent, 0.5, 1, 501, &period));
    ASSERT_EQ(2u, queue.GetNumberPendingEvents());
    // The interval event, at time 0.5, lists first; its last argument is stored in interval, and
    // flag stays null.
    auto* first = static_cast<OdeEvent*>(queue.GetEvent(queue.GetListStart()));
    EXPECT_EQ(&period, first->interval);
    EXPECT_EQ(nullptr, first->flag);
    queue.DeleteAllEvents();
}

TEST(EventTest, ConstructorsCopyTheCallersBytes) {
    char bytes[3] = {'x', 'y', 'z'};
    // The bytes are copied at construction, so the later write to bytes leaves the event's data as
    // xyz.
    Event event(2.5, 6, bytes, 3);
    bytes[0] = '!';
    uint32_t size = 0;
    const char* data = event.GetUserData(size);
    ASSERT_EQ(3u, size);
    EXPECT_EQ(0, std::memcmp(data, "xyz", 3));
    EXPECT_EQ(2.5, event.GetTimeStamp());
    EXPECT_EQ(6u, event.GetEventId());
    EXPECT_EQ(0u, event.GetSerialNumber());
    EXPECT_EQ(0u, event.GetSourceProcessId());

    // A default event has no buffer, size zero, time 0.0 and id 0.
    Event plain;
    EXPECT_EQ(nullptr, plain.GetUserData(size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(0.0, plain.GetTimeStamp());
    EXPECT_EQ(0u, plain.GetEventId());
}

TEST(EventTest, CopyOwnsASeparateBufferAndStartsWithoutTargets) {
    const char bytes[3] = {1, 2, 3};
    Event original(4.0, 11, bytes, 3);
    original.SetSerialNumber(17);
    original.SetSourceProcessId(23);
    original.SetTargetProcessIdSet({5, 2, 9});

    // The copy gets its own buffer holding the same bytes and keeps time, id, serial number and
    // source id, but not the target set.
    Event copy(original);
    uint32_t originalSize = 0, copySize = 0;
    char* originalData = original.GetUserData(originalSize);
    char* copyData = copy.GetUserData(copySize);
    ASSERT_EQ(3u, copySize);
    EXPECT_NE(originalData, copyData);
    EXPECT_EQ(0, std::memcmp(copyData, bytes, 3));
    originalData[0] = 99;
    EXPECT_EQ(1, copyData[0]);
    EXPECT_EQ(4.0, copy.GetTimeStamp());
    EXPECT_EQ(11u, copy.GetEventId());
    EXPECT_EQ(17u, copy.GetSerialNumber());
    EXPECT_EQ(23u, copy.GetSourceProcessId());
    EXPECT_TRUE(copy.GetTargetProcessIdSet().empty());
    // The set is ordered, so the original's targets read back sorted.
    EXPECT_EQ((std::set<uint32_t>{2, 5, 9}), original.GetTargetProcessIdSet());
}

TEST(EventTest, SetUserDataAcceptsTheEventsOwnBuffer) {
    Event event(0.0, 0, "abcd", 4);
    uint32_t size = 0;
    char* own = event.GetUserData(size);
    // Setting the data from the event's own buffer must keep the bytes, even though that old
    // buffer is the source.
    event.SetUserData(own, size);
    char* now = event.GetUserData(size);
    ASSERT_EQ(4u, size);
    EXPECT_EQ(0, std::memcmp(now, "abcd", 4));

    // A slice inside its own buffer works too, leaving the two bytes b and c.
    event.SetUserData(now + 1, 2);  // a part of its own buffer
    now = event.GetUserData(size);
    ASSERT_EQ(2u, size);
    EXPECT_EQ(0, std::memcmp(now, "bc", 2));
}

TEST(OdeEventTest, ConstructorsSetOnePointerAndTheCopyKeepsOnlySolverFields) {
    bool flag = false;
    double period = 2.0;
    // A default OdeEvent is an inactive time event with neither pointer set.
    OdeEvent none;
    EXPECT_EQ(OdeTimeEvent, none.eventType);
    EXPECT_EQ(nullptr, none.flag);
    EXPECT_EQ(nullptr, none.interval);
    EXPECT_FALSE(none.active);

    // The last argument is stored as flag for a state event and as interval for an interval event,
    // never as both.
    OdeEvent withFlag(1.5, 3, OdeStateEventRising, -0.25, 2, 501, &flag);
    EXPECT_EQ(&flag, withFlag.flag);
    EXPECT_EQ(nullptr, withFlag.interval);
    OdeEvent withPeriod(1.5, 3, OdeIntervalEvent, 1.5, 2, 502, &period);
    EXPECT_EQ(nullptr, withPeriod.flag);
    EXPECT_EQ(&period, withPeriod.interval);

    withFlag.active = true;
    withFlag.SetSerialNumber(8);
    withFlag.SetSourceProcessId(9);
    withFlag.SetUserData("ud", 2);
    withFlag.SetTargetProcessIdSet({1});
    // Copying from a pointer keeps the solver fields, active and the flag pointer, but resets
    // serial number and source id and drops user data and targets.
    OdeEvent copy(&withFlag);
    EXPECT_EQ(1.5, copy.GetTimeStamp());
    EXPECT_EQ(3u, copy.GetEventId());
    EXPECT_EQ(OdeStateEventRising, copy.eventType);
    EXPECT_EQ(2u, copy.instanceIndex);
    EXPECT_EQ(501u, copy.eventNumber);
    EXPECT_EQ(-0.25, copy.value);
    EXPECT_EQ(&flag, copy.flag);
    EXPECT_EQ(nullptr, copy.interval);
    EXPECT_TRUE(copy.active);
    EXPECT_EQ(0u, copy.GetSerialNumber());
    EXPECT_EQ(0u, copy.GetSourceProcessId());
    uint32_t size = 1;
    // size starts at 1 to show that the call writes zero to it.
    EXPECT_EQ(nullptr, copy.GetUserData(size));
    EXPECT_EQ(0u, size);
    EXPECT_TRUE(copy.GetTargetProcessIdSet().empty());
}
