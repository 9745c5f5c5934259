#pragma once
// The text of finished message lines that a solver or an integrator keeps until the
// runtime hands it on (once per communication interval) and empties it. A run can write
// a line on every step or Jacobian, so what is kept between two hand-overs is capped:
// past the cap, lines are dropped and one closing line says how many.
#include <cstddef>
#include <cstdint>
#include <string>

class MessageText {
public:
    // Bytes of message lines kept between two hand-overs, the closing line not counted.
    static const size_t kLimit = 1u << 20;

    // Appends `text` and a line feed, or counts the line as dropped once the cap is met.
    // `buffer` is the text the runtime reads and empties.
    void Append(std::string& buffer, const char* text);

    // Lines dropped since the buffer was last emptied.
    uint64_t Dropped(const std::string& buffer) const { return buffer.empty() ? 0 : m_dropped; }

private:
    uint64_t m_dropped = 0;
    size_t m_keptSize = 0;  // length of the kept lines, where the closing line starts
};
