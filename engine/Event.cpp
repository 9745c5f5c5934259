/*
 * Keeps an event's key fields and a private heap copy of its user data, so each event deletes only
 * the buffer it made itself. CopyUserData is the one place where such buffers are made.
 */
#include "engine/Event.h"

#include <cstring>

Event::Event() : Event(0.0, 0) {}

Event::Event(double timeStamp) : Event(timeStamp, 0) {}

Event::Event(double timeStamp, uint32_t id)
    : m_serialNumber(0),
      m_timeStamp(timeStamp),
      m_eventId(id),
      m_sourceProcessId(0),
      m_userData(nullptr),
      m_userDataSize(0) {}

Event::Event(double timeStamp, uint32_t id, const char* data, uint32_t size) : Event(timeStamp, id) {
    m_userData = CopyUserData(data, size);
    // The size becomes 0 whenever no buffer was made: data null with size 8 leaves an event that
    // reports no user data.
    m_userDataSize = m_userData != nullptr ? size : 0;
}

Event::Event(const Event& other)
    : m_serialNumber(other.m_serialNumber),
      m_timeStamp(other.m_timeStamp),
      m_eventId(other.m_eventId),
      m_sourceProcessId(other.m_sourceProcessId),
      m_userData(CopyUserData(other.m_userData, other.m_userDataSize)),
      m_userDataSize(m_userData != nullptr ? other.m_userDataSize : 0) {}

Event::~Event() { delete[] m_userData; }

char* Event::CopyUserData(const char* data, uint32_t size) {
    // Nothing to copy from: no buffer rather than a read through null.
    if (data == nullptr || size == 0) return nullptr;
    char* buffer = new char[size];
    std::memcpy(buffer, data, size);
    return buffer;
}

char* Event::GetUserData(uint32_t& size) const {
    // The buffer stays owned by the event and is freed with it or by the next SetUserData.
    size = m_userDataSize;
    return m_userData;
}

void Event::SetUserData(const char* data, uint32_t size) {
    // Copy before releasing: `data` may be this event's own buffer.
    char* buffer = CopyUserData(data, size);
    delete[] m_userData;
    m_userData = buffer;
    m_userDataSize = buffer != nullptr ? size : 0;
}
