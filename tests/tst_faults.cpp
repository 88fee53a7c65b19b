// Every exchange under every fault of the line, and the window left after each.
//
// The fault matrix: every exchange with the adapter, each fault the line can
// bring (silence, a reply one byte short, an unknown reply pair, the adapter
// vanishing in the middle of a reply, the port held by another program), and
// what the window must look like afterwards: exactly what the handler did
// before the fault, nothing after it, one clear report or message, and the
// port closed.
//
// Every case runs on the scripted ports; the cases the virtual adapter can
// inject also run over a real pseudo-terminal, and one short reply there
// waits the real 30 s read time-out.

#include "adapterwindow.h"
#include "fakeports.h"
#include "link/exchange.h"
#include "runtoend.h"

#include <QSerialPort>
#include <QTest>

using R = FakePorts;

namespace {

enum Exchange {
    Probe,
    Command,
    Announcement,
    Block,
    LaunchRequest,
    ListTransfer,
    StopRequest,
    ReadBackRequest,
    ReadBackTransfer,
    StopSearch // on the scripted ports only
};
enum Fault { Silence, Short, UnknownPair, Vanish, Held };

const char *const ExchangeNames[] = {"probe",      "command",          "announce",
                                     "block",      "launch-request",   "list-transfer",
                                     "stop",       "readback-request", "readback-transfer",
                                     "stop-search"};
const char *const FaultNames[] = {"silence", "short", "unknown pair", "vanish", "held"};

// The good reply of each step, on the fake.
QByteArray goodReply(Exchange e)
{
    switch (e) {
    case Probe:
        return QByteArray::fromHex("F00F020001");
    case Command:
        return QByteArray::fromHex("EDDD");
    case Announcement:
        return QByteArray::fromHex("00FF001C");
    case Block:
        return QByteArray::fromHex("FF00"
                                   "07E80003AABBCC0000000000000A"
                                   "01230001110000000000000000 05");
    case LaunchRequest:
        return QByteArray::fromHex("0D0D");
    case ListTransfer:
        return QByteArray::fromHex("0D0A");
    case StopRequest:
        return QByteArray::fromHex("0909");
    case ReadBackRequest:
        return QByteArray::fromHex("0D0B1E");
    case ReadBackTransfer:
        return QByteArray::fromHex("000001A3000211220000000000000A"
                                   "000001A3000211220000000000000A");
    case StopSearch:
        return QByteArray::fromHex("F11F");
    }
    return {};
}

// The steps an exchange goes through up to the faulty one.
QList<Exchange> stepsTo(Exchange e)
{
    switch (e) {
    case Block:
        return {Announcement, Block};
    case ListTransfer:
        return {LaunchRequest, ListTransfer};
    case ReadBackTransfer:
        return {ReadBackRequest, ReadBackTransfer};
    default:
        return {e};
    }
}

// What the operator sees of the window, by control and property.
using Snapshot = QMap<QString, QString>;

Snapshot snapshot(TForm1 &form)
{
    Snapshot s;
    for (QTimer *t : {form.Timer1, form.Timer3})
        s[t->objectName() + QLatin1String(".active")] =
            t->isActive() ? QStringLiteral("yes") : QStringLiteral("no");
    for (QWidget *w : form.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        const QString n = w->objectName();
        if (n.isEmpty())
            continue;
        s[n + QLatin1String(".enabled")] =
            w->isEnabled() ? QStringLiteral("yes") : QStringLiteral("no");
        s[n + QLatin1String(".visible")] =
            w->isVisibleTo(&form) ? QStringLiteral("yes") : QStringLiteral("no");
        if (auto *e = qobject_cast<QLineEdit *>(w))
            s[n + QLatin1String(".text")] = e->text();
        else if (auto *b = qobject_cast<QAbstractButton *>(w))
            s[n + QLatin1String(".text")] =
                b->text() + (b->isChecked() ? QStringLiteral(" [x]") : QString());
        else if (auto *l = qobject_cast<QLabel *>(w))
            s[n + QLatin1String(".text")] = l->text();
        else if (auto *m = qobject_cast<QPlainTextEdit *>(w))
            s[n + QLatin1String(".text")] = m->toPlainText();
        else if (auto *sp = qobject_cast<QSpinBox *>(w))
            s[n + QLatin1String(".text")] = sp->text();
    }
    return s;
}

const QString Hand = QStringLiteral("cue:SYSTEMHAND");
const QString Asterisk = QStringLiteral("cue:SYSTEMASTERISK");
const QString Error = QStringLiteral("error:");

QString msg(const char *text)
{
    return QStringLiteral("msg:") + QLatin1String(text);
}

// What the operator is shown, and how the window differs from before the
// action. A port error reaches the report and leaves the handler's later
// steps undone; the other faults run the exchange's own no-reply or
// unknown-reply path.
QStringList expectAfter(Exchange e, Fault f, Snapshot &w)
{
    const bool portError = f == Short || f == Vanish || f == Held;
    switch (e) {
    case Probe:
        // Every failing port is passed over in silence: no adapter found.
        return {Hand};
    case Command:
        // "CAN Search": the mode box is locked and the memos emptied before the
        // exchange; the button is disabled after it. A port error leaves the
        // window idle, the mode box free again.
        for (int m = 1; m <= 7; ++m)
            w[QStringLiteral("Memo%1.text").arg(m)] = QString();
        if (portError)
            return {Error};
        w[QStringLiteral("CheckBox3.enabled")] = QStringLiteral("no");
        w[QStringLiteral("Button2.enabled")] = QStringLiteral("no");
        if (f == Silence) {
            w[QStringLiteral("CheckBox2.text")].remove(QStringLiteral(" [x]")); // unchecked
            return {Hand, msg("No response!")};
        }
        return {};
    case Announcement:
    case Block:
        if (portError) {
            // The adapter is gone or out of reach: the search ends, the window is
            // idle and keeps its memos, and no tick brings the report back.
            for (const char *key : {"Timer1.active", "Timer3.active"})
                w[QLatin1String(key)] = QStringLiteral("no");
            for (const char *key : {"Button2.enabled", "CheckBox3.enabled"})
                w[QLatin1String(key)] = QStringLiteral("yes");
            return {Error};
        }
        if (e == Announcement && f == Silence) {
            w[QStringLiteral("Timer3.active")] = QStringLiteral("no");
            return {Hand, msg("No Response!")};
        }
        return {};
    case StopSearch:
        // "Stop Search" always leaves the window idle; the search clock stops
        // too when the port failed.
        w[QStringLiteral("Timer3.active")] = QStringLiteral("no");
        for (const char *key : {"Button2.enabled", "CheckBox3.enabled"})
            w[QLatin1String(key)] = QStringLiteral("yes");
        if (portError) {
            w[QStringLiteral("Timer1.active")] = QStringLiteral("no");
            return {Error};
        }
        if (f == Silence) {
            w[QStringLiteral("CheckBox2.text")].remove(QStringLiteral(" [x]"));
            return {Hand, msg("No response!")};
        }
        return {};
    case LaunchRequest:
        if (portError)
            return {Error};
        return f == Silence ? QStringList{Hand, msg("No Response!")} : QStringList{};
    case ListTransfer:
        if (portError)
            return {Error};
        return {Hand, msg("No Response!")};
    case StopRequest:
        if (portError)
            return {Error};
        return f == Silence ? QStringList{Hand, msg("No Response!")} : QStringList{};
    case ReadBackRequest:
        w[QStringLiteral("Memo7.text")] = QString();
        return portError ? QStringList{Error} : QStringList{Hand, msg("No Response!")};
    case ReadBackTransfer:
        w[QStringLiteral("Memo7.text")] = QString();
        if (portError)
            return {Asterisk, Error};
        if (f == Silence)
            return {Asterisk, Hand, msg("No Data Return!")};
        // Transfer bytes are all data: an "unknown pair" is just another entry.
        w[QStringLiteral("Memo7.text")] =
            QStringLiteral("N 1    123401A3    00    02    11  22        100\n"
                           "N 2    000001A3    00    02    11  22        100");
        return {Asterisk};
    }
    return {};
}

bool applies(Exchange e, Fault f)
{
    // The held port is met at opening, before any step that follows it.
    return !(f == Held && (e == Block || e == ListTransfer || e == ReadBackTransfer));
}

} // namespace

Q_DECLARE_METATYPE(Exchange)
Q_DECLARE_METATYPE(Fault)

class TestFaults : public QObject
{
    Q_OBJECT

    // Brings the window to where the exchange starts and returns the action.
    std::function<void()> prepare(TForm1 &form, Exchange e)
    {
        form.show();
        switch (e) {
        case Probe:
            return [&form] {
                form.Button1->click();
                settle(form);
            };
        case Command:
            app::setMemoLines(form.Memo7, {QStringLiteral("old log")});
            return [&form] {
                form.Button2->click();
                settle(form);
            };
        case Announcement:
        case Block:
            form.Timer3->start();
            form.Timer1->start();
            app::setMemoLines(form.Memo2, {QStringLiteral("kept")});
            app::setMemoLines(form.Memo7, {QStringLiteral("kept")});
            return [&form] {
                QMetaObject::invokeMethod(form.Timer3, "timeout", Qt::DirectConnection);
                settle(form);
            };
        case LaunchRequest:
        case ListTransfer:
            form.rowEdit(TForm1::NumberColumn, 1)->setText(QStringLiteral("1"));
            form.rowEdit(TForm1::IdentifierColumn, 1)->setText(QStringLiteral("1A3"));
            form.rowEdit(TForm1::RtrColumn, 1)->setText(QStringLiteral("0"));
            form.rowEdit(TForm1::LengthColumn, 1)->setText(QStringLiteral("2"));
            form.rowEdit(TForm1::DataColumn, 1)->setText(QStringLiteral("11 22"));
            return [&form] {
                form.Button6->click();
                settle(form);
            };
        case StopRequest:
            form.Label9->show();
            for (QPushButton *b :
                 {form.Button2, form.Button3, form.Button4, form.Button5, form.Button6})
                b->setEnabled(false);
            form.rowEdit(TForm1::IdentifierColumn, 1)->setText(QStringLiteral("1A3"));
            return [&form] {
                form.Button7->click();
                settle(form);
            };
        case ReadBackRequest:
        case ReadBackTransfer:
            app::setMemoLines(form.Memo7, {QStringLiteral("old log")});
            return [&form] {
                form.Button9->click();
                settle(form);
            };
        case StopSearch:
            form.Timer3->start();
            form.Timer1->start();
            form.Button2->setEnabled(false);
            form.CheckBox3->setEnabled(false);
            app::setMemoLines(form.Memo2, {QStringLiteral("kept")});
            app::setMemoLines(form.Memo7, {QStringLiteral("kept")});
            return [&form] {
                form.Button3->click();
                settle(form);
            };
        }
        return {};
    }

    void check(TForm1 &form, const RecordingOperator &op, Exchange e, Fault f,
               const Snapshot &before)
    {
        Snapshot expected = before;
        const QStringList events = expectAfter(e, f, expected);
        QCOMPARE(op.events.size(), events.size());
        for (int i = 0; i < events.size(); ++i) {
            if (events[i] == Error)
                QVERIFY2(op.events[i].startsWith(Error), qPrintable(op.events[i]));
            else
                QCOMPARE(op.events[i], events[i]);
        }
        const Snapshot after = snapshot(form);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QVERIFY2(after.value(it.key()) == it.value(),
                     qPrintable(QStringLiteral("%1 is \"%2\", expected \"%3\"")
                                    .arg(it.key(), after.value(it.key()), it.value())));
        QVERIFY(!adapter::Exchange::active());
    }

private slots:
    void onScriptedPorts_data()
    {
        QTest::addColumn<Exchange>("exchange");
        QTest::addColumn<Fault>("fault");
        for (int e = Probe; e <= StopSearch; ++e) {
            for (int f = Silence; f <= Held; ++f) {
                if (applies(Exchange(e), Fault(f)))
                    QTest::addRow("%s, %s", ExchangeNames[e], FaultNames[f])
                        << Exchange(e) << Fault(f);
            }
        }
    }
    void onScriptedPorts()
    {
        QFETCH(Exchange, exchange);
        QFETCH(Fault, fault);
        FakePorts ports;
        RecordingOperator op;
        TForm1 form(ports, op);
        const QString port = QStringLiteral("COM1");
        ports.listed = {port};
        if (exchange != Probe) {
            form.session().setPortList(port);
            form.session().selectPort(1);
        }
        const auto action = prepare(form, exchange);
        const Snapshot before = snapshot(form);

        const QList<Exchange> steps = stepsTo(exchange);
        for (const Exchange step : steps.first(steps.size() - 1))
            ports.script(port, {R::bytes(goodReply(step))});
        const QByteArray good = goodReply(exchange);
        switch (fault) {
        case Silence:
            ports.script(port, {R::silence()});
            break;
        case Short:
            ports.script(port, {R::bytes(good.chopped(1))});
            break;
        case UnknownPair:
            ports.script(port, {R::bytes(QByteArray::fromHex("1234") + good.mid(2))});
            break;
        case Vanish:
            ports.script(port, {R::vanish(good.left(good.size() / 2))});
            break;
        case Held:
            ports.held << port;
            break;
        }
        action();
        check(form, op, exchange, fault, before);
        QVERIFY(ports.allClosed());
        if (fault == Short)
            QCOMPARE(ports.clockMs, qint64(adapter::SerialPort::ReadTimeoutMs));
    }

    void overPseudoTerminals_data()
    {
        QTest::addColumn<Exchange>("exchange");
        QTest::addColumn<Fault>("fault");
        for (int e = Probe; e <= ReadBackTransfer; ++e) {
            for (const Fault f : {Silence, UnknownPair, Vanish, Held}) {
                if (applies(Exchange(e), f) && !(e == ReadBackTransfer && f == UnknownPair))
                    QTest::addRow("%s, %s", ExchangeNames[e], FaultNames[f]) << Exchange(e) << f;
            }
        }
        // One short reply waits the real read time-out.
        QTest::addRow("launch-request, short (30 s)") << LaunchRequest << Short;
    }
    void overPseudoTerminals()
    {
        QFETCH(Exchange, exchange);
        QFETCH(Fault, fault);
        const char *const option[] = {"--silent-on", "--short-on", "--bad-pair-on", "--vanish-on",
                                      nullptr};
        AdapterWindow w;
        QStringList options{QStringLiteral("--frame"), QStringLiteral("7E8:0:3:AABBCC:count=10")};
        if (option[fault])
            options << QLatin1String(option[fault]) << QLatin1String(ExchangeNames[exchange]);
        QVERIFY(w.start(options));
        TForm1 &form = w.form;
        if (exchange != Probe) {
            form.Button1->click();
            settle(form);
            QCOMPARE(form.Edit1->text(), QStringLiteral(" COM1"));
        }
        if (exchange == Announcement || exchange == Block) {
            form.Button2->click(); // the adapter searches and announces blocks
            settle(form);
            form.Timer3->stop();
            form.Timer1->stop();
        }
        w.op.events.clear();
        const auto action = prepare(form, exchange);
        const Snapshot before = snapshot(form);
        QSerialPort holder(w.adapter.path());
        if (fault == Held)
            QVERIFY(holder.open(QIODevice::ReadWrite));
        action();
        holder.close();
        if (exchange == Probe && fault != Held) {
            // No adapter answered on the one port: exactly as with none.
            QCOMPARE(w.op.events, QStringList{Hand});
            QCOMPARE(form.Edit1->text(), QString());
        } else {
            check(form, w.op, exchange, fault, before);
        }
    }
};

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
