// Clicks that arrive while an exchange holds the port.
//
// An exchange waits for the adapter in the event loop, so the window keeps
// taking input meanwhile. Typing, scrolling and the other controls go on; a
// click on a control whose handler needs the port (or opens a modal dialog,
// which would keep the exchange from ending) is held instead, and runs when
// the port is free, in the order the clicks came. A check box keeps its state
// until its click runs. A busy cursor shows while any click is held. A poll
// whose tick fell due meanwhile follows the held clicks.

#include "Unit1.h"

#include "link/exchange.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScopedValueRollback>

void TForm1::holdPortActions()
{
    m_portActionTimer = new QTimer(this);
    m_portActionTimer->setSingleShot(true);
    m_portActionTimer->setInterval(0);
    connect(m_portActionTimer, &QTimer::timeout, this, &TForm1::runPortActions);
    for (QAbstractButton *control : std::initializer_list<QAbstractButton *>{
             Button1, Button2, Button3, Button4, Button5, Button6, Button7, Button8, Button9,
             CheckBox2, CheckBox3})
        control->installEventFilter(this);
}

bool TForm1::portActionsWait() const
{
    // Held clicks keep their order: a later one waits behind them.
    return adapter::Exchange::active() || !m_portActions.isEmpty();
}

void TForm1::queuePortAction(QAbstractButton *control)
{
    if (m_portActions.isEmpty())
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    m_portActions.append(control);
    if (!adapter::Exchange::active())
        m_portActionTimer->start();
}

void TForm1::runPortActions()
{
    // Each click runs its own handler to the end, exchange and message boxes
    // included; clicks that come meanwhile join the end of the queue. A box
    // of one of them must not start the next.
    if (m_runningPortActions)
        return;
    const QScopedValueRollback running(m_runningPortActions, true);
    while (!m_portActions.isEmpty() && !adapter::Exchange::active() && !m_reportOpen) {
        const QPointer<QAbstractButton> control = m_portActions.takeFirst();
        if (m_portActions.isEmpty())
            QGuiApplication::restoreOverrideCursor();
        if (control)
            control->click();
    }
    // Then the poll whose tick fell due while the port was held, if polling goes on.
    if (m_pollDue && m_portActions.isEmpty() && !adapter::Exchange::active() && !m_reportOpen) {
        m_pollDue = false;
        if (Timer3->isActive())
            runGuarded([this] { ReciveCount(Timer3); });
    }
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    auto *control = qobject_cast<QAbstractButton *>(watched);
    if (!control || !control->isEnabled())
        return QWidget::eventFilter(watched, event);

    // A press is held while the port is busy; its release (or the release of a
    // press the port caught half-way) becomes a held click.
    const auto press = [&] {
        if (!portActionsWait())
            return false;
        m_heldPress = control;
        return true;
    };
    const auto release = [&](bool activates) {
        if (m_heldPress != control && !(portActionsWait() && control->isDown()))
            return false;
        m_heldPress = nullptr;
        control->setDown(false);
        if (activates)
            queuePortAction(control);
        return true;
    };

    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            return press();
        break;
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            return release(control->rect().contains(mouse->position().toPoint()));
        break;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Space)
            break;
        if (key->isAutoRepeat())
            return m_heldPress == control;
        return event->type() == QEvent::KeyPress ? press() : release(true);
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
