#pragma once
// The six per-instance registration lists of host callbacks.
//
// Registrations may be added or removed from any thread while a run delivers to the
// same list, and a callback may remove registrations during a delivery. A lock guards
// the links only; no lock is held while a callback runs. Removed records are unlinked
// at once but freed only when no delivery is walking the lists, so a walk never
// reaches freed memory, and a record removed before the walk reaches it is skipped.
// A walk calls only the records that were there when it began: one added during it
// (a callback that removes and adds itself again, say) waits for the next walk.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "plim.h"

class CallbackLists {
 public:
  // List order within an instance.
  enum Kind { Status, Error, Tick, DiscreteEvent, SymbolWatch, ExecutionState, KindCount };

  struct Record {
    void (*function)();  // the host's function, cast back by kind at delivery
    uint32_t user = 0;
    uint32_t key = 0;  // discrete-event key or watched symbol index
    PlimSymbolValue reference{};  // watch: value captured at registration
    std::atomic<bool> removed{false};
    uint64_t serial = 0;  // order of addition, across all lists
    Record* next = nullptr;
    Record* graveNext = nullptr;  // link among removed records awaiting release
  };

  CallbackLists() = default;
  ~CallbackLists();
  CallbackLists(const CallbackLists&) = delete;
  CallbackLists& operator=(const CallbackLists&) = delete;

  void Add(Kind kind, void (*function)(), uint32_t user, uint32_t key,
           const PlimSymbolValue& reference);
  // Removes the first record with this user value (and key, for the keyed kinds).
  void Remove(Kind kind, uint32_t user, uint32_t key);
  void Clear();

  // Calls visit(record) for every live record of the list in registration order that
  // was added before the call began, until stop() answers true before a call (the
  // instance was released, or its run ended).
  template <class Visit, class Stop>
  void ForEach(Kind kind, Visit&& visit, Stop&& stop) {
    Walk walk(*this);
    uint64_t last = 0;
    Record* record = First(kind, &last);
    // Records are appended in serial order: the first newer one ends the walk.
    while (record != nullptr && record->serial <= last) {
      Record* next = Next(record);  // read before the call: a callback may remove itself
      if (!record->removed.load(std::memory_order_acquire)) {
        if (stop()) return;
        visit(*record);
      }
      record = next;
    }
  }

 private:
  // Keeps removed records alive while a delivery walks the lists.
  class Walk {
   public:
    explicit Walk(CallbackLists& lists);
    ~Walk();

   private:
    CallbackLists& lists_;
  };

  // The list's first record, and the serial of the latest addition.
  Record* First(Kind kind, uint64_t* last);
  Record* Next(Record* record);
  void FreeGraveyardLocked();

  std::mutex lock_;
  Record* heads_[KindCount] = {};
  Record* graveyard_ = nullptr;
  int walking_ = 0;
  uint64_t added_ = 0;  // serial of the latest addition
};
