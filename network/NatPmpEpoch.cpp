// The epoch check of RFC 6886, section 3.6.
#include "network/NatPmpEpoch.h"

bool NatPmpEpoch::lostState(quint32 epoch, std::chrono::milliseconds now) {
    const std::optional<Seen> last = std::exchange(m_last, Seen{epoch, now});
    if (!last)
        return false;
    // In milliseconds, so that 7/8 of a short time is not rounded away.
    const qint64 expected = qint64(last->epoch) * 1000 + (now - last->at).count() * 7 / 8 - 2000;
    return qint64(epoch) * 1000 < expected;
}
