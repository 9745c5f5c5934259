/*
 * Appends finished message lines to a caller's buffer under a fixed cap.
 */
#include "engine/MessageText.h"

#include <cstdio>
#include <cstring>

void MessageText::Append(std::string& buffer, const char* text)
{
    // An empty buffer was handed on: counting starts afresh.
    if (buffer.empty())
        m_dropped = 0;
    const size_t length = text ? std::strlen(text) : 0;
    // Once any line has been dropped, later lines are dropped too, however short, until the buffer
    // is emptied.
    if (m_dropped == 0 && buffer.size() + length + 1 <= kLimit) {
        if (text)
            buffer.append(text, length);
        buffer += '\n';
        return;
    }
    if (m_dropped == 0)
        m_keptSize = buffer.size();
    ++m_dropped;
    char note[96];
    std::snprintf(note, sizeof note, "Message text full: %llu further lines dropped.\n",
                  static_cast<unsigned long long>(m_dropped));
    // Cutting back to the kept lines removes the previous closing line, so only one note with the
    // current count remains.
    buffer.resize(m_keptSize);
    buffer += note;
}
