/*
 * Keeps one singly linked list per kind, with every link read and changed under lock_. Add appends
 * records stamped with a rising serial. Remove and Clear unlink records, mark them removed and
 * move them to graveyard_, which is freed at once only while walking_ is zero and otherwise by the
 * last Walk to end.
 */
#include "runtime/CallbackLists.h"

CallbackLists::~CallbackLists() { Clear(); }

void CallbackLists::Add(Kind kind, void (*function)(), uint32_t user, uint32_t key,
                        const PlimSymbolValue& reference) {
  auto* record = new Record();
  record->function = function;
  record->user = user;
  record->key = key;
  record->reference = reference;
  std::lock_guard<std::mutex> guard(lock_);
  // The serial is taken under the same lock as the append, so serials rise along each list and
  // ForEach can stop at the first one above its snapshot.
  record->serial = ++added_;
  Record** link = &heads_[kind];
  while (*link != nullptr) link = &(*link)->next;
  *link = record;
}

void CallbackLists::Remove(Kind kind, uint32_t user, uint32_t key) {
  // The other kinds match on user alone; the key argument is then ignored.
  const bool keyed = kind == DiscreteEvent || kind == SymbolWatch;
  std::lock_guard<std::mutex> guard(lock_);
  for (Record** link = &heads_[kind]; *link != nullptr; link = &(*link)->next) {
    Record* record = *link;
    if (record->user != user || (keyed && record->key != key)) continue;
    *link = record->next;  // the record keeps its own link for a walk standing on it
    record->removed.store(true, std::memory_order_release);
    record->graveNext = graveyard_;
    graveyard_ = record;
    if (walking_ == 0) FreeGraveyardLocked();
    return;
  }
}

void CallbackLists::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  for (Record*& head : heads_) {
    while (head != nullptr) {
      Record* record = head;
      head = record->next;
      record->removed.store(true, std::memory_order_release);
      record->graveNext = graveyard_;
      graveyard_ = record;
    }
  }
  if (walking_ == 0) FreeGraveyardLocked();
}

CallbackLists::Record* CallbackLists::First(Kind kind, uint64_t* last) {
  std::lock_guard<std::mutex> guard(lock_);
  *last = added_;
  return heads_[kind];
}

CallbackLists::Record* CallbackLists::Next(Record* record) {
  std::lock_guard<std::mutex> guard(lock_);
  return record->next;
}

// Callers hold lock_ and have seen walking_ at zero.
void CallbackLists::FreeGraveyardLocked() {
  while (graveyard_ != nullptr) {
    Record* record = graveyard_;
    graveyard_ = record->graveNext;
    delete record;
  }
}

CallbackLists::Walk::Walk(CallbackLists& lists) : lists_(lists) {
  std::lock_guard<std::mutex> guard(lists_.lock_);
  ++lists_.walking_;
}

CallbackLists::Walk::~Walk() {
  std::lock_guard<std::mutex> guard(lists_.lock_);
  if (--lists_.walking_ == 0) lists_.FreeGraveyardLocked();
}
