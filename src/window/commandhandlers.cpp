// The settings command: start and stop a search, bit rate, listening mode;
// and the search clock.

#include "Unit1.h"
#include "captureview.h"

#include "adapter/exchanges.h"
#include "link/settingscommand.h"

#include <QSignalBlocker>

adapter::Task<> TForm1::SendCommand()
{
    const QString port = selectedPortName();
    // Everything the message carries is read now, when the exchange starts.
    const QByteArray message =
        adapter::settingsMessage(st.commandCode, st.filterMinimumBytes, st.filterMaximumBytes,
                                 st.bitRateCode, CheckBox3->isChecked());
    const int bitRateSent = adapter::bitRateText(st.bitRateCode).toInt();

    using Reply = adapter::SettingsReply;
    switch (co_await adapter::sendSettings(m_ports, port, message)) {
    case Reply::NoReply: {
        {
            const QSignalBlocker quiet(CheckBox2);
            CheckBox2->setChecked(false);
        }
        m_op.cue(app::Cue::Failure);
        m_op.message(QStringLiteral("No response!"));
        break;
    }
    case Reply::SearchStarted:
        m_op.cue(app::Cue::Success);
        Timer3->start();
        Timer1->start();
        Label4->clear();
        Label2->clear();
        break;
    case Reply::SearchStopped:
        m_op.cue(app::Cue::Success);
        Timer3->stop();
        Timer1->stop();
        m_op.message(QStringLiteral("Stop CAN Search!"));
        st.minuteCount = 0;
        st.secondCount = 0;
        break;
    case Reply::BitRateSet:
        m_op.cue(app::Cue::Success);
        // The adapter runs at the rate sent; the selector may have moved on meanwhile.
        if (bitRateSent > 0)
            st.confirmedBitRate = bitRateSent;
        Button8->setEnabled(SpinEdit1->value() != st.confirmedBitRate);
        m_op.message(QStringLiteral("CAN Baudrate Chenged!"));
        break;
    case Reply::ListeningOn:
        m_op.cue(app::Cue::Success);
        setListening(true);
        break;
    case Reply::ListeningOff:
        m_op.cue(app::Cue::Success);
        setListening(false);
        break;
    case Reply::Other:
        break;
    }
}

adapter::Task<> TForm1::Button2Click(QObject *)
{
    CheckBox3->setEnabled(false);
    st.minuteCount = 0;
    st.secondCount = 0;
    Label1->setText(searchClockText());
    st.elapsedSearchMs = 0;
    st.shownRecords = 0;
    Memo7->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    captureView->clearForSearch();
    newSearchInFindWindows();
    st.commandCode = adapter::code::StartSearch;
    try {
        co_await SendCommand();
    } catch (const adapter::PortError &) {
        // No search started: the window is left as it was before, idle.
        endSearch();
        throw;
    }
    Button2->setEnabled(false);
}

adapter::Task<> TForm1::Button3Click(QObject *)
{
    st.commandCode = adapter::code::StopSearch;
    try {
        co_await SendCommand();
    } catch (const adapter::PortError &) {
        // The adapter is gone or out of reach: the operator still gets out of the search.
        Timer1->stop();
        endSearch();
        throw;
    }
    endSearch();
}

void TForm1::endSearch()
{
    Timer3->stop();
    searchEndedInFindWindows();
    CheckBox3->setEnabled(true);
    // An adapter found launched while the search ran keeps "CAN Search" off.
    Button2->setEnabled(Label9->isHidden());
    Memo7->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

adapter::Task<> TForm1::Button8Click(QObject *)
{
    st.commandCode = adapter::code::SetBitRate;
    if (const quint8 code = adapter::bitRateCode(QString::number(SpinEdit1->value())))
        st.bitRateCode = code;
    co_await SendCommand();
}

adapter::Task<> TForm1::CheckBox2Change(QObject *)
{
    st.commandCode = CheckBox2->isChecked() ? adapter::code::ListenOn : adapter::code::ListenOff;
    co_await SendCommand();
}

void TForm1::Timer1Timer(QObject *)
{
    // The clock waits until the adapter has announced data.
    if (st.announcedSize <= 0)
        return;
    if (++st.secondCount == 60) {
        st.secondCount = 0;
        ++st.minuteCount;
    }
    Label1->setText(searchClockText());
    st.elapsedSearchMs = (st.minuteCount * 60 + st.secondCount) * 1000;
}
