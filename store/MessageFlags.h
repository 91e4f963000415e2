#pragma once

#include <QString>

#include <cstdint>

namespace velmora {

// The system flags a mail store keeps for a message, as Maildir names them in a file's info (R, F, S, D) and
// IMAP as \Answered, \Flagged, \Seen and \Draft.
struct MessageFlags
{
    enum Flag : std::uint8_t { Replied = 1, Flagged = 2, Seen = 4, Draft = 8 };

    std::uint8_t bits = 0;

    bool has(Flag flag) const { return (bits & flag) != 0; }
    bool isEmpty() const { return bits == 0; }
    bool contains(MessageFlags other) const { return (bits & other.bits) == other.bits; }
    MessageFlags& operator|=(MessageFlags other)
    {
        bits = static_cast<std::uint8_t>(bits | other.bits);
        return *this;
    }
    friend MessageFlags operator|(MessageFlags a, MessageFlags b) { return a |= b; }
    friend bool operator==(MessageFlags a, MessageFlags b) { return a.bits == b.bits; }

    // "DFRS": the Maildir letters of the flags, in ASCII order.
    QString letters() const
    {
        QString text;
        if (has(Draft)) {
            text += QLatin1Char('D');
        }
        if (has(Flagged)) {
            text += QLatin1Char('F');
        }
        if (has(Replied)) {
            text += QLatin1Char('R');
        }
        if (has(Seen)) {
            text += QLatin1Char('S');
        }
        return text;
    }
};

} // namespace velmora
