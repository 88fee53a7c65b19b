// "Connect": list the serial ports, probe each, keep the last that answers.

#include "Unit1.h"

#include "adapter/exchanges.h"
#include "link/exchange.h"

#include <QSerialPort>
#include <QSignalBlocker>

namespace {

// "COM2 = /dev/ttyACM0, CP2102 USB to UART, serial 0001": the device behind a
// port name, for a Linux user who knows the device rather than the name.
QString portDescription(const QString &name, const adapter::PortInfo &info)
{
    QStringList parts{name};
    if (!info.device.isEmpty() && info.device != name)
        parts.first() += QStringLiteral(" = ") + info.device;
    parts += info.details;
    return parts.join(QStringLiteral(", "));
}

QString passedOverBecause(const adapter::PortError &error, const adapter::PortInfo &info)
{
    if (error.held())
        return QStringLiteral("held by another program");
    if (error.code() == QSerialPort::PermissionError)
        return QStringLiteral("permission denied: add your user to the group that owns the "
                              "device, e.g. %1, then log in again")
            .arg(info.group.isEmpty() || info.group == QLatin1String("root")
                     ? QStringLiteral("dialout")
                     : info.group);
    return QStringLiteral("failed: ") + error.description();
}

} // namespace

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

    st.portTable.fill(listed);
    st.selectedPort = 0;

    // What became of each port, for the tool tip.
    QString selected;
    QStringList passedOver;
    for (st.probePosition = 1;
         st.probePosition <= adapter::PortTable::Size && st.portTable.at(st.probePosition) > 0;
         ++st.probePosition) {
        const QString name = adapter::portName(st.portTable.at(st.probePosition));
        const adapter::PortInfo info = m_ports.portInfo(name);
        QString why;
        if (!info.serialHardware) {
            // Nothing is sent to a device that is not there.
            why = QStringLiteral("no serial hardware behind it, not probed");
        } else {
            try {
                co_await SendPort();
                if (st.probeOutcome == adapter::ProbeResult::Outcome::Adapter)
                    selected = portDescription(name, info);
                else if (st.probeOutcome == adapter::ProbeResult::Outcome::OtherAnswer)
                    why = QStringLiteral("an answer that is not the adapter's");
                else
                    why = QStringLiteral("no answer");
            } catch (const adapter::PortError &e) {
                // A port that is missing, held elsewhere or breaks off is passed over.
                why = passedOverBecause(e, info);
            }
        }
        if (!why.isEmpty())
            passedOver << QStringLiteral(" %1: %2").arg(portDescription(name, info), why);
    }

    if (st.selectedPort != 0) {
        Edit1->setText(QStringLiteral(" COM") + QString::number(st.portTable.at(st.selectedPort)));
        Edit1->setToolTip(QStringLiteral(" ") + selected);
    } else {
        Edit1->clear();
        Edit1->setToolTip(passedOver.isEmpty()
                              ? QStringLiteral("No serial ports found.")
                              : QStringLiteral("No adapter found:\n") + passedOver.join(u'\n'));
        m_op.cue(app::Cue::Failure);
    }
}

adapter::Task<> TForm1::SendPort()
{
    const adapter::ProbeResult answer =
        co_await adapter::probe(m_ports, adapter::portName(st.portTable.at(st.probePosition)));
    st.probeOutcome = answer.outcome;
    if (answer.outcome != adapter::ProbeResult::Outcome::Adapter)
        co_return;

    st.selectedPort = st.probePosition;
    const QString bitRate = adapter::bitRateText(answer.bitRateCode);
    if (!bitRate.isEmpty()) {
        st.confirmedBitRate = bitRate.toInt();
        SpinEdit1->setValue(st.confirmedBitRate);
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

QString TForm1::selectedPortName() const
{
    const QString name = adapter::portName(st.portTable.at(st.selectedPort));
    // Until "Connect" has found an adapter there is no port to open: say so,
    // rather than what the system says of a port called COM0.
    if (st.selectedPort == 0)
        throw adapter::PortError(name, QSerialPort::DeviceNotFoundError,
                                 QStringLiteral("no adapter selected, press Connect"),
                                 adapter::PortError::NotSelected);
    return name;
}
