// The capture poll (every tick of Timer3 while a search runs) and the
// display of a data block.

#include "Unit1.h"
#include "changemarks.h"

#include "link/exchange.h"
#include "link/settingscommand.h"

#include <array>
#include <vector>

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
    adapter::Exchange exchange(m_ports, selectedPortName());
    if (!co_await exchange.waitForReply(2000)) {
        Timer3->stop();
        m_op.cue(app::Cue::Failure);
        m_op.message(QStringLiteral("No Response!"));
        co_return;
    }
    co_await readReply(exchange, st.replyBuffer.data(), 4);
    if (st.reply0 != 0x00 || st.reply1 != 0xFF)
        co_return;

    co_await exchange.send(adapter::Preamble0, adapter::Preamble1, adapter::code::CaptureRequest);
    st.announcedSize = st.replyBuffer[2] * 256 + st.replyBuffer[3];
    if (!co_await exchange.waitForReply(500))
        co_return;

    const int blockSize = st.announcedSize + 2;
    if (blockSize > capture::CaptureBufferSize) {
        // More than the buffer holds: read it all so the line stays in step,
        // keep nothing of it and treat it like a block that never came.
        std::vector<quint8> discarded(size_t(blockSize), 0);
        co_await readReply(exchange, discarded.data(), blockSize);
        co_return;
    }
    co_await readReply(exchange, st.captureBuffer.data(), blockSize);

    switch (capture::blockStatus(st.reply0, st.reply1)) {
    case capture::BlockStatus::Stopped:
        Timer3->stop();
        Timer1->stop();
        Label4->clear();
        Label2->clear();
        st.minuteCount = 0;
        st.secondCount = 0;
        m_op.cue(app::Cue::Failure);
        m_op.message(QStringLiteral("Stop CAN search"));
        break;
    case capture::BlockStatus::Overload:
        Label4->setText(QStringLiteral("CAN BUFFER OVERLOAD!"));
        Label2->setText(QStringLiteral("Limit Intake By Mask!"));
        break;
    case capture::BlockStatus::Data:
        CANBegin(this);
        break;
    case capture::BlockStatus::Unknown:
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
    // The operator stays where they were in every memo, as far as the new
    // lines reach.
    const std::array<QPlainTextEdit *, 7> memos{Memo1, Memo2, Memo3, Memo4, Memo5, Memo6, Memo7};
    std::array<app::MemoPlace, 7> places;
    for (size_t i = 0; i < memos.size(); ++i)
        places[i] = app::memoPlace(memos[i]);
    app::updateMemoLines(Memo1, view.data);
    app::updateMemoLines(Memo2, view.numbers);
    app::updateMemoLines(Memo3, view.identifiers);
    app::updateMemoLines(Memo4, view.rtrs);
    app::updateMemoLines(Memo5, view.lengths);
    app::updateMemoLines(Memo6, view.periods);
    app::updateMemoLines(Memo7, view.frameLines);
    // Lines rewritten in place mostly leave the memo where it was.
    for (size_t i = 0; i < memos.size(); ++i) {
        if (app::memoPlace(memos[i]) != places[i])
            app::setMemoPlace(memos[i], places[i]);
    }
    changeMarks->showBlock(view);
}
