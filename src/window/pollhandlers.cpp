// The capture poll (every tick of Timer3 while a search runs) and the
// display of a data block.

#include "Unit1.h"
#include "captureview.h"

#include "adapter/exchanges.h"

adapter::Task<> TForm1::ReciveCount(QObject *)
{
    try {
        co_await capturePoll();
    } catch (const adapter::PortError &) {
        // The adapter was unplugged or another program took the port. Polling on would
        // only bring the report back every 50 ms, so the search ends here, before the
        // report opens, and the window is left idle with the memos as they are.
        Timer1->stop();
        endSearch();
        throw;
    }
}

adapter::Task<> TForm1::capturePoll()
{
    using Kind = adapter::PollResult::Kind;
    // A data block is taken by the session, which tells the views (CANBegin).
    const adapter::PollResult poll = co_await m_session->poll();
    switch (poll.kind) {
    case Kind::NoAnnouncement:
        Timer3->stop();
        m_op.cue(app::Cue::Failure);
        m_op.message(QStringLiteral("No Response!"));
        co_return;
    case Kind::NotAnnounced:
        co_return;
    default:
        break;
    }
    switch (poll.kind) {
    case Kind::Stopped:
        Timer3->stop();
        Timer1->stop();
        Label4->clear();
        Label2->clear();
        m_op.cue(app::Cue::Failure);
        m_op.message(QStringLiteral("Stop CAN search"));
        break;
    case Kind::Overload:
        Label4->setText(QStringLiteral("CAN BUFFER OVERLOAD!"));
        Label2->setText(QStringLiteral("Limit Intake By Mask!"));
        break;

    default:
        break;
    }
}

void TForm1::CANBegin(QObject *)
{
    // The session has decoded the poll once; the window shows that decoding.
    const capture::CaptureView &view = m_session->lastPoll().view;
    // The finding windows have followed the poll already: the capture view's notch
    // marking reads the statistics they show.
    captureView->showBlock(view);
    showSignals();
}
