// "Connect": list the serial ports, probe each, keep the last that answers.

#include "Unit1.h"

#include "link/exchange.h"
#include "link/settingscommand.h"

#include <QSignalBlocker>

void TForm1::Button1Click(QObject *)
{
    InitialPort();
}

void TForm1::InitialPort()
{
    ListBox1->clear();
    ListBox1->addItem(m_ports.portListText());
    QString listed;
    for (int i = 0; i < ListBox1->count(); ++i)
        listed += ListBox1->item(i)->text() + u'\n';

    st.writePosition = st.portTable.fill(listed);
    st.selectedPort = 0;
    st.reply0 = 0;

    for (st.probePosition = 1;
         st.probePosition <= adapter::PortTable::Size && st.portTable.at(st.probePosition) > 0;
         ++st.probePosition) {
        try {
            SendPort();
        } catch (const adapter::PortError &) {
            // A port that is missing, held elsewhere or breaks off is passed over.
        }
    }

    if (st.selectedPort != 0) {
        Edit1->setText(QStringLiteral(" COM") + QString::number(st.portTable.at(st.selectedPort)));
    } else {
        Edit1->clear();
        m_op.cue(app::Cue::Failure);
    }
}

void TForm1::SendPort()
{
    adapter::Exchange exchange(m_ports, adapter::portName(st.portTable.at(st.probePosition)));
    exchange.send({adapter::Preamble0, adapter::Preamble1, adapter::code::Probe});
    if (!exchange.waitForReply(200))
        return;
    readReply(exchange, st.replyBuffer.data(), 5);
    if (st.reply0 != 0xF0 || st.reply1 != 0x0F)
        return;

    st.selectedPort = st.probePosition;
    const QString bitRate = adapter::bitRateText(st.replyBuffer[2]);
    if (!bitRate.isEmpty()) {
        SpinEdit1->setValue(bitRate.toInt());
        Button8->setEnabled(false);
    }
    if (st.replyBuffer[3] == 1)
        setLaunchedState(true);
    setListening(st.replyBuffer[4] == 1);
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

void TForm1::readReply(adapter::Exchange &exchange, quint8 *buffer, int n)
{
    exchange.read(buffer, n);
    st.reply0 = buffer[0];
    st.reply1 = buffer[1];
}

QString TForm1::selectedPortName() const
{
    return adapter::portName(st.portTable.at(st.selectedPort));
}
