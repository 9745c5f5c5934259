#pragma once
// A time-stamped event record that owns a block of user data.
#include <cstdint>
#include <set>

class Event {
public:
    Event();
    explicit Event(double timeStamp);
    Event(double timeStamp, uint32_t id);
    // Copies `size` bytes of `data` into a buffer of the event's own.
    Event(double timeStamp, uint32_t id, const char* data, uint32_t size);
    // Copies the user data into a new buffer; the target set starts empty.
    Event(const Event& other);
    Event& operator=(const Event&) = delete;
    virtual ~Event();

    double GetTimeStamp() const { return m_timeStamp; }
    void SetTimeStamp(double timeStamp) { m_timeStamp = timeStamp; }
    uint32_t GetEventId() const { return m_eventId; }
    void SetEventId(uint32_t id) { m_eventId = id; }
    uint32_t GetSerialNumber() const { return m_serialNumber; }
    void SetSerialNumber(uint32_t serial) { m_serialNumber = serial; }
    uint32_t GetSourceProcessId() const { return m_sourceProcessId; }
    void SetSourceProcessId(uint32_t id) { m_sourceProcessId = id; }

    // The user data (null when there is none); its size goes to `size`.
    char* GetUserData(uint32_t& size) const;
    // Replaces the user data by a copy of `size` bytes of `data`.
    void SetUserData(const char* data, uint32_t size);

    std::set<uint32_t> GetTargetProcessIdSet() const { return m_targetProcessIds; }
    void SetTargetProcessIdSet(std::set<uint32_t> ids) { m_targetProcessIds = std::move(ids); }

private:
    // A new buffer holding `size` bytes of `data`, or null for no data.
    static char* CopyUserData(const char* data, uint32_t size);

    uint32_t m_serialNumber;
    double m_timeStamp;
    uint32_t m_eventId;
    uint32_t m_sourceProcessId;
    std::set<uint32_t> m_targetProcessIds;
    char* m_userData;
    uint32_t m_userDataSize;
};
