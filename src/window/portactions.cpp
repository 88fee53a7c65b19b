// The one way in to the port.
//
// Every action that needs the adapter, whoever starts it (a click, a key, an
// assistive technology's press or toggle, a program's click() or setChecked(),
// a timer), comes here through the control's own signal. It runs at once when
// the port is free and nothing waits for it; otherwise it joins the queue and
// runs in order when the actions before it have ended. An action suspends
// while it waits for the adapter and the window goes on meanwhile: input,
// paint, timers, dialogs. A check box keeps its state until its turn. A busy
// cursor shows while anything is queued. A poll whose tick fell due while the
// port was busy runs once after the queue.

#include "Unit1.h"

#include "link/wait.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QSignalBlocker>

void TForm1::connectPortActions()
{
    m_portActionTimer = new QTimer(this);
    m_portActionTimer->setSingleShot(true);
    m_portActionTimer->setInterval(0);
    connect(m_portActionTimer, &QTimer::timeout, this, &TForm1::runPortActions);

    const auto button = [this](QPushButton *b, adapter::Task<> (TForm1::*handler)(QObject *)) {
        connect(b, &QPushButton::clicked, this, [this, b, handler] {
            request(b, [this, b, handler] { return (this->*handler)(b); });
        });
    };
    button(Button1, &TForm1::Button1Click);
    button(Button2, &TForm1::Button2Click);
    button(Button3, &TForm1::Button3Click);
    button(Button6, &TForm1::Button6Click);
    button(Button7, &TForm1::Button7Click);
    button(Button8, &TForm1::Button8Click);
    button(Button9, &TForm1::Button9Click);
    for (QCheckBox *box : {CheckBox2, CheckBox3})
        connect(box, &QCheckBox::toggled, this, [this, box] { checkBoxToggled(box); });

    connect(Timer3, &QTimer::timeout, this, &TForm1::pollTick);
    connect(Timer4, &QTimer::timeout, this,
            [this] { request(nullptr, [this] { return ReciveData(Timer4); }); });
    // The desktop session may end the program without closing the window.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &TForm1::endExchanges);
}

void TForm1::request(QObject *control, const PortAction &action)
{
    if (m_ending)
        return;
    if (portBusy() || m_reportOpen) {
        if (m_portActions.isEmpty())
            QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        m_portActions.append({control, action});
        if (!m_running)
            m_portActionTimer->start();
        return;
    }
    run(action);
}

void TForm1::run(const PortAction &action)
{
    m_running = true;
    adapter::start(action(), [this](std::exception_ptr error) { finished(error); });
}

void TForm1::finished(std::exception_ptr error)
{
    if (error && !m_ending) {
        try {
            std::rethrow_exception(error);
        } catch (const adapter::WaitCancelled &) {
            // The program is ending: nothing to report.
        } catch (const std::exception &e) {
            // The action's exchange has closed its port; the queue waits for the report.
            reportError(QString::fromStdString(e.what()));
        }
    }
    m_running = false;
    if (!m_ending && (!m_portActions.isEmpty() || m_pollDue))
        m_portActionTimer->start();
}

void TForm1::runPortActions()
{
    // One action a turn, from the event loop; the next follows when it has ended.
    if (m_running || m_reportOpen || m_ending)
        return;
    while (!m_portActions.isEmpty()) {
        const HeldAction next = m_portActions.takeFirst();
        if (m_portActions.isEmpty())
            QGuiApplication::restoreOverrideCursor();
        // A control disabled meanwhile ignores its click, as it would have then.
        if (next.control) {
            auto *widget = qobject_cast<QWidget *>(next.control);
            if (widget && !widget->isEnabled())
                continue;
        }
        run(next.action);
        return;
    }
    // Then the poll whose tick fell due while the port was busy, if polling goes on.
    if (m_pollDue) {
        m_pollDue = false;
        if (Timer3->isActive())
            run([this] { return ReciveCount(Timer3); });
    }
}

void TForm1::pollTick()
{
    // A tick that falls into an open error report must not stack reports.
    if (m_reportOpen || m_ending)
        return;
    // One that falls into another action, or while actions wait for their turn,
    // becomes one poll after them, as the late tick of a blocked window would.
    if (portBusy()) {
        m_pollDue = true;
        return;
    }
    m_pollDue = false;
    run([this] { return ReciveCount(Timer3); });
}

void TForm1::checkBoxToggled(QCheckBox *box)
{
    if (m_ending)
        return;
    if (!portBusy() && !m_reportOpen) {
        run([this, box] { return checkBoxChange(box); });
        return;
    }
    // The box shows what is in force until its action runs.
    {
        const QSignalBlocker quiet(box);
        box->toggle();
    }
    request(box, [this, box] { return toggleInTurn(box); });
}

adapter::Task<> TForm1::checkBoxChange(QCheckBox *box)
{
    if (box == CheckBox2)
        co_await CheckBox2Change(box);
    else
        CheckBox3Change(box);
}

adapter::Task<> TForm1::toggleInTurn(QCheckBox *box)
{
    {
        const QSignalBlocker quiet(box);
        box->toggle();
    }
    co_await checkBoxChange(box);
}

void TForm1::endExchanges()
{
    if (m_ending)
        return;
    m_ending = true;
    m_pollDue = false;
    for (QTimer *t : {Timer1, Timer3, Timer4})
        t->stop();
    if (!m_portActions.isEmpty()) {
        m_portActions.clear();
        QGuiApplication::restoreOverrideCursor();
    }
    // An action that waits for the adapter ends now, and closes its port.
    adapter::Wait::cancelAll();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    endExchanges();
    QWidget::closeEvent(event);
}
