// NatPmpEpoch: whether a NAT-PMP router has lost its port mappings (a restart), told by the epoch in its answers: the
// seconds since it began keeping them must move on with this machine's clock (RFC 6886, section 3.6).
#pragma once

#include <QtGlobal>
#include <chrono>
#include <optional>

class NatPmpEpoch {
public:
    // Takes the epoch of an answer that came at `now`. True when it is less than the last one taken, moved on by 7/8 of
    // the time that has passed since, by more than 2 seconds: the router lost its mappings meanwhile.
    bool lostState(quint32 epoch, std::chrono::milliseconds now);
    // Another router, or none: the next epoch starts afresh.
    void forget() { m_last.reset(); }

private:
    struct Seen {
        quint32 epoch;
        std::chrono::milliseconds at;
    };
    std::optional<Seen> m_last;
};
