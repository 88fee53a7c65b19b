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
    const adapter::PollResult poll =
        co_await adapter::poll(m_ports, selectedPortName(), st.captureBuffer);
    switch (poll.kind) {
    case Kind::NoAnnouncement:
        Timer3->stop();
        m_op.cue(app::Cue::Failure);
        m_op.message(QStringLiteral("No Response!"));
        co_return;
    case Kind::NotAnnounced:
        co_return;
    default:
        st.announcedSize = poll.announcedSize;
        break;
    }
    switch (poll.kind) {
    case Kind::Stopped:
        Timer3->stop();
        Timer1->stop();
        Label4->clear();
        Label2->clear();
        st.minuteCount = 0;
        st.secondCount = 0;
        m_op.cue(app::Cue::Failure);
        m_op.message(QStringLiteral("Stop CAN search"));
        break;
    case Kind::Overload:
        Label4->setText(QStringLiteral("CAN BUFFER OVERLOAD!"));
        Label2->setText(QStringLiteral("Limit Intake By Mask!"));
        break;
    case Kind::Data:
        CANBegin(this);
        recordBlock();
        break;
    default:
        break;
    }
}

void TForm1::CANBegin(QObject *)
{
    const auto mode =
        CheckBox3->isChecked() ? capture::IdMode::Extended29 : capture::IdMode::Standard11;
    const capture::CaptureView view =
        capture::decodeBlock(st.captureBuffer, st.announcedSize, mode, st.periods,
                             st.elapsedSearchMs, CheckBox1->isChecked());
    st.shownBlock = st.captureBuffer;
    st.shownMode = mode;
    st.shownRecords = capture::recordCount(st.announcedSize, mode);
    // The finding windows first: the capture view's notch marking reads their statistics.
    showBlockInFindWindows(view);
    captureView->showBlock(view);
    st.frameLineRecords.clear();
    st.frameLineDataStarts.clear();
    for (const auto &source : view.frameLineSources) {
        st.frameLineRecords.append(source.record);
        st.frameLineDataStarts.append(source.dataStart);
    }
    st.shownFrames = view.frames;
    showSignals();
}
