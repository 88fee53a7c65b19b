// "Connect": list the serial ports, probe each, keep the last that answers.

#include "Unit1.h"

#include "adapter/findadapter.h"
#include "link/exchange.h"

#include <QSignalBlocker>

adapter::Task<> TForm1::Button1Click(QObject *)
{
    co_await InitialPort();
}

adapter::Task<> TForm1::InitialPort()
{
    ListBox1->clear();
    ListBox1->addItem(m_ports.portListText());
    QString listed;
    for (int i = 0; i < ListBox1->count(); ++i)
        listed += ListBox1->item(i)->text() + u'\n';

    const adapter::FoundAdapter found = co_await m_session->findAdapter(
        listed, [this](int position, const adapter::ProbeResult &answer) {
            probePosition = position;
            SendPort(answer);
        });

    if (m_session->selectedPort() != 0) {
        Edit1->setText(QStringLiteral(" COM") +
                       QString::number(m_session->portTable().at(m_session->selectedPort())));
        Edit1->setToolTip(QStringLiteral(" ") + adapter::portDescription(found.name, found.info));
    } else {
        QStringList passedOver;
        for (const adapter::PassedOver &port : found.passedOver)
            passedOver << QStringLiteral(" %1: %2").arg(
                adapter::portDescription(port.name, port.info), port.why);
        Edit1->clear();
        Edit1->setToolTip(passedOver.isEmpty()
                              ? QStringLiteral("No serial ports found.")
                              : QStringLiteral("No adapter found:\n") + passedOver.join(u'\n'));
        m_op.cue(app::Cue::Failure);
    }
}

void TForm1::SendPort(const adapter::ProbeResult &answer)
{
    // The adapter at the port being probed answered: it is the selected port
    // until a later one answers.
    // (The session has chosen the port and taken its bit rate.)
    const QString bitRate = adapter::bitRateText(answer.bitRateCode);
    if (!bitRate.isEmpty()) {
        SpinEdit1->setValue(m_session->confirmedBitRate());
        Button8->setEnabled(false);
    }
    if (answer.launched)
        setLaunchedState(true);
    setListening(answer.listening);
    m_op.cue(app::Cue::Success);
}

void TForm1::setListening(bool on)
{
    // Shows the adapter's state; the box's own handler must not send a command.
    const QSignalBlocker quiet(CheckBox2);
    CheckBox2->setChecked(on);
    CheckBox2->setText(on ? QStringLiteral("Listening Mode ON")
                          : QStringLiteral("Listening Mode OFF"));
}

void TForm1::setLaunchedState(bool launched)
{
    for (QPushButton *b : {Button2, Button3, Button4, Button5, Button6})
        b->setEnabled(!launched);
    Label9->setVisible(launched);
}
