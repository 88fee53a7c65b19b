#pragma once

#include "capture/framerecord.h"
#include "capture/periodtracker.h"

#include <QHash>
#include <QList>
#include <optional>

// Which frames of a capture poll were received again, and how often.
//
// The adapter reports, for each frame, the data it received last and its frame
// count: how many times it received the frame since the search began. Nothing
// tells when each reception happened, so a poll can only say that a frame whose
// count rose since the previous poll came again, as often as the count rose.
// That is all a recording claims.
//
// The count is 16 bits and the adapter stops it at 65535. Up to 65534 every rise
// is exact, however long the search runs. A count that reaches 65535 may hide
// any number of receptions: its rise is then unknown, and once a frame's count
// sits at 65535 the count no longer shows receptions at all, so the frame is
// taken as received again only when its data changes. A count that falls is a
// count the adapter started afresh (it forgot the frame and heard it again): the
// frame counts as seen for the first time.
namespace record {

class ReceptionCounter
{
public:
    static constexpr quint16 Ceiling = 0xFFFF;

    struct Rise
    {
        int index = 0; // position of the record in the poll
        // Receptions since the previous poll; none when the count cannot tell.
        std::optional<quint32> receptions;
    };

    // The records of one poll that were received since the previous poll, in
    // poll order. A frame seen for the first time stands for its whole count.
    QList<Rise> poll(const QList<capture::FrameRecord> &records, capture::IdMode mode);

    // A new search: every frame is seen for the first time again.
    void restart();

    // True once a frame's count has reached the ceiling in this search.
    bool reachedCeiling() const { return m_reachedCeiling; }

private:
    struct Seen
    {
        quint16 count = 0;
        quint8 length = 0;
        std::array<quint8, 8> data{};
    };
    QHash<capture::PeriodTracker::FrameKey, Seen> m_seen;
    bool m_reachedCeiling = false;
};

} // namespace record
