// The one way in to the port.
//
// Every action that needs the adapter, whoever starts it (a click, a key, an
// assistive technology's press or toggle, a program's click() or setChecked(),
// a timer), comes here through the control's own signal and goes to the
// action queue of the adapter core, which runs one at a time. An action
// suspends while it waits for the adapter and the window goes on meanwhile:
// input, paint, timers, dialogs. A check box shows what is in force until its
// turn, and its action then carries the state the operator chose. A busy
// cursor shows while anything is queued.

#include "Unit1.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QSignalBlocker>

void TForm1::connectPortActions()
{
    m_actions = &m_session->actions();
    connect(m_actions, &adapter::ActionQueue::failed, this, [this](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            // The action's exchange has closed its port; the queue waits for the report.
            reportError(QString::fromStdString(e.what()));
        }
    });
    connect(m_actions, &adapter::ActionQueue::waitingChanged, this, [](bool waiting) {
        if (waiting)
            QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        else
            QGuiApplication::restoreOverrideCursor();
    });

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
        connect(box, &QCheckBox::toggled, this,
                [this, box](bool checked) { checkBoxToggled(box, checked); });

    connect(Timer3, &QTimer::timeout, this, &TForm1::pollTick);
    // "Finding missing frames" chooses which frame lines the session's decoding keeps.
    m_session->setMissingOnly(CheckBox1->isChecked());
    connect(CheckBox1, &QCheckBox::toggled, m_session, &session::Session::setMissingOnly);
    // Every poll the session takes is shown, wherever it came from.
    connect(m_session, &session::Session::polled, this, [this] { CANBegin(this); });
    connect(m_session, &session::Session::recordingFailed, this, [this](const QString &why) {
        // The recording has ended (the search goes on); the report waits for the poll to
        // end, so that the polls go on under it.
        if (m_recordingShown)
            m_recordingShown->stop();
        Button10->setChecked(false);
        showRecording();
        QTimer::singleShot(0, this, [this, why] {
            m_op.cue(app::Cue::Failure);
            m_op.message(QStringLiteral("The recording has ended. ") + why);
        });
    });
    connect(Timer4, &QTimer::timeout, this,
            [this] { request(Timer4, [this] { return ReciveData(Timer4); }); });
    // The desktop session may end the program without closing the window.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &TForm1::endExchanges);
}

void TForm1::request(QObject *control, const PortAction &action)
{
    // A control disabled meanwhile ignores its click, as it would have then.
    const QPointer<QObject> source(control);
    const auto enabled = [source] {
        const auto *widget = qobject_cast<const QWidget *>(source.data());
        return !widget || widget->isEnabled();
    };
    m_actions->request(control, action, enabled);
}

void TForm1::pollTick()
{
    m_actions->requestPoll([this] { return ReciveCount(Timer3); },
                           [this] { return Timer3->isActive(); });
}

void TForm1::checkBoxToggled(QCheckBox *box, bool chosen)
{
    if (m_actions->ending())
        return;
    if (!m_actions->busy() && !m_actions->held()) {
        m_actions->request(box, [this, box] { return checkBoxChange(box); });
        return;
    }
    // The box shows what is in force until its action runs; the action
    // carries what the operator chose now, whatever the box shows at its turn.
    {
        const QSignalBlocker quiet(box);
        box->setChecked(!chosen);
    }
    m_actions->request(
        box, [this, box, chosen] { return checkBoxInTurn(box, chosen); },
        [box] { return box->isEnabled(); }, adapter::ActionQueue::Repeat::Latest);
}

adapter::Task<> TForm1::checkBoxChange(QCheckBox *box)
{
    if (box == CheckBox2)
        co_await CheckBox2Change(box);
    else
        CheckBox3Change(box);
}

adapter::Task<> TForm1::checkBoxInTurn(QCheckBox *box, bool chosen)
{
    {
        const QSignalBlocker quiet(box);
        box->setChecked(chosen);
    }
    co_await checkBoxChange(box);
}

void TForm1::endExchanges()
{
    if (m_actions->ending())
        return;
    for (QTimer *t : {Timer1, Timer3, Timer4})
        t->stop();
    // What was recorded so far stays, complete; then the session ends its queue.
    endRecording();
    m_session->end();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    endExchanges();
    QWidget::closeEvent(event);
}
