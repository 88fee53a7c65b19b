// The settings command: start and stop a search, bit rate, listening mode;
// and the search clock.

#include "Unit1.h"
#include "captureview.h"

#include "adapter/exchanges.h"
#include "link/settingscommand.h"

#include <QSignalBlocker>

adapter::Task<> TForm1::SendCommand(quint8 commandCode)
{
    using Reply = adapter::SettingsReply;
    switch (co_await m_session->sendSettings(commandCode)) {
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
        break;
    case Reply::BitRateSet:
        m_op.cue(app::Cue::Success);
        // The adapter runs at the rate sent; the selector may have moved on meanwhile.
        Button8->setEnabled(SpinEdit1->value() != m_session->confirmedBitRate());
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
    m_session->setExtended(CheckBox3->isChecked());
    // A new search: the session starts its facts again, the mark kept.
    m_session->beginSearch();
    m_session->setElapsedSearchMs(0);
    Label1->setText(searchClockText());
    Memo7->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    captureView->clearForSearch();
    try {
        co_await SendCommand(adapter::code::StartSearch);
    } catch (const adapter::PortError &) {
        // No search started: the window is left as it was before, idle.
        endSearch();
        throw;
    }
    Button2->setEnabled(false);
}

adapter::Task<> TForm1::Button3Click(QObject *)
{
    try {
        co_await SendCommand(adapter::code::StopSearch);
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
    // A recording ends with the search.
    endRecording();
    m_session->endSearch();
    CheckBox3->setEnabled(true);
    // An adapter found launched while the search ran keeps "CAN Search" off.
    Button2->setEnabled(Label9->isHidden());
    Memo7->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

adapter::Task<> TForm1::Button8Click(QObject *)
{
    if (const quint8 code = adapter::bitRateCode(QString::number(SpinEdit1->value())))
        m_session->setBitRateCode(code);
    co_await SendCommand(adapter::code::SetBitRate);
}

adapter::Task<> TForm1::CheckBox2Change(QObject *)
{
    co_await SendCommand(CheckBox2->isChecked() ? adapter::code::ListenOn
                                                : adapter::code::ListenOff);
}

void TForm1::Timer1Timer(QObject *)
{
    // The clock waits until the adapter has announced data.
    if (m_session->tickSearchClock())
        Label1->setText(searchClockText());
}
