// Accessible names and descriptions, the Tab order, the focus shown, and contrast on both palettes.
//
// The window as a screen reader and the keyboard meet it: every control's accessible name and
// description, the order Tab visits the controls, Tab leaving the memos, the focus shown on
// every control, and texts that read on a light and on a dark palette.
#include "fakeports.h"
#include "recordingoperator.h"
#include "window/Unit1.h"
#include "window/appearance.h"

#include "palettes.h"

#include <QAccessible>
#include <QFocusFrame>
#include <QStyleFactory>
#include <QTest>

namespace {

QAccessibleInterface *accessible(QWidget *w)
{
    return QAccessible::queryAccessibleInterface(w);
}

// The control that has the focus, as the operator sees it: a spin edit rather than the
// line edit inside it.
QString focused()
{
    QWidget *w = QApplication::focusWidget();
    if (!w)
        return QStringLiteral("(none)");
    if (qobject_cast<QAbstractSpinBox *>(w->parentWidget()))
        w = w->parentWidget();
    return w->objectName();
}

void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = QApplication::focusWidget();
    QVERIFY(target);
    QTest::keyClick(target, key, modifiers);
}

// The controls in the order the window is read: the port row, the filter row, the check
// boxes, the launch rows shown (row by row), the capture columns and the log.
QStringList readingOrder(int rowsShown, bool bitRateEnabled = false)
{
    QStringList order = {"Edit1", "Button1", "SpinEdit1"};
    if (bitRateEnabled)
        order << "Button8";
    order << QStringList{"Button2",   "Button3",   "Button4",   "Button5",  "Button10",
                         "Button6",   "Button7",   "Button9",   "Edit6",    "Edit2",
                         "Edit3",     "Edit7",     "Edit4",     "Edit5",    "CheckBox3",
                         "CheckBox4", "CheckBox1", "CheckBox2", "Button11", "Button12"};
    for (int k = 1; k <= rowsShown; ++k) {
        for (const int column : {7, 17, 27, 37, 47})
            order << QStringLiteral("Edit%1").arg(column + k);
        order << QStringLiteral("SpinEditEx%1").arg(k);
    }
    order << QStringList{"Memo2", "Memo3", "Memo4", "Memo5", "Memo1", "Memo6", "Memo7"};
    return order;
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

    FakePorts ports;
    RecordingOperator op;
    std::unique_ptr<TForm1> form;

    QWidget *control(const QString &name) const
    {
        return form->findChild<QWidget *>(name, Qt::FindDirectChildrenOnly);
    }

    bool showAndActivate()
    {
        form->show();
        form->activateWindow();
        return QTest::qWaitForWindowActive(form.get());
    }

private slots:
    void initTestCase()
    {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(QApplication::style()->standardPalette());
        QAccessible::setActive(true);
    }

    void init()
    {
        ports = FakePorts();
        op = RecordingOperator();
        form = std::make_unique<TForm1>(ports, op);
    }

    void cleanup()
    {
        form.reset();
        QApplication::setPalette(QApplication::style()->standardPalette());
    }

    void names_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        const auto row = [](const char *control, const char *name) {
            QTest::newRow(control) << QString::fromLatin1(control) << QString::fromUtf8(name);
        };
        row("Edit1", "Port");
        row("SpinEdit1", "Bit rate");
        row("Edit6", "Min ID hex");
        row("Edit2", "Min ID decimal");
        row("Edit3", "Min ID accepted");
        row("Edit7", "Max ID hex");
        row("Edit4", "Max ID decimal");
        row("Edit5", "Max ID accepted");
        row("Memo2", "Capture column №");
        row("Memo3", "Capture column ID Frame");
        row("Memo4", "Capture column RTR");
        row("Memo5", "Capture column Length");
        row("Memo1", "Capture column DATA Frame");
        row("Memo6", "Capture column Prd. mS");
        row("Memo7", "Log");
        row("Edit8", "Launch row 1 number");
        row("Edit18", "Launch row 1 identifier");
        row("Edit20", "Launch row 3 identifier");
        row("Edit30", "Launch row 3 RTR");
        row("Edit40", "Launch row 3 length");
        row("Edit50", "Launch row 3 data");
        row("SpinEditEx3", "Launch row 3 period");
        row("Edit17", "Launch row 10 number");
        row("Edit57", "Launch row 10 data");
        row("SpinEditEx10", "Launch row 10 period");
        // Buttons and check boxes are named by their captions.
        row("Button1", "Connect");
        row("Button8", "CAN BR");
        row("Button9", "Return Data");
        row("Button10", "Record");
        row("Button11", "Save Launch Set");
        row("Button12", "Open Launch Set");
        row("CheckBox3", "29 Bit ID (Extended)");
        row("CheckBox2", "Listening Mode");
    }

    void names()
    {
        QFETCH(QString, control);
        QFETCH(QString, name);
        QWidget *w = this->control(control);
        QVERIFY2(w, qPrintable(control));
        QAccessibleInterface *iface = accessible(w);
        QVERIFY(iface);
        QCOMPARE(iface->text(QAccessible::Name), name);
    }

    // A screen reader walking the window meets no control without a name: only the labels
    // (which are their own text) and the invisible port and launch lists may be empty.
    void everyControlHasAName()
    {
        for (int k = 2; k <= 10; ++k)
            form->setRowVisible(k, true);
        QVERIFY(showAndActivate());
        QAccessibleInterface *window = accessible(form.get());
        QVERIFY(window);
        int controls = 0;
        for (int i = 0; i < window->childCount(); ++i) {
            QAccessibleInterface *child = window->child(i);
            QVERIFY(child);
            if (child->role() == QAccessible::StaticText || child->state().invisible)
                continue;
            const QObject *object = child->object();
            ++controls;
            QVERIFY2(!child->text(QAccessible::Name).trimmed().isEmpty(),
                     qPrintable(object ? object->objectName() : QStringLiteral("?")));
        }
        // 12 buttons, 8 boxes of the top rows, 4 check boxes, 7 memos, 60 launch editors and
        // the launch list, which has no width.
        QCOMPARE(controls, 12 + 8 + 4 + 7 + 60 + 1);
    }

    // Every tool tip reaches a screen reader as the control's description, also one that the
    // program changes later (the port box's).
    void toolTipsAreDescriptions()
    {
        const QStringList withTips = {"CheckBox4",   "CheckBox1",   "CheckBox2", "CheckBox3",
                                      "Button8",     "SpinEdit1",   "Edit8",     "Edit17",
                                      "SpinEditEx1", "SpinEditEx10"};
        for (const QString &name : withTips) {
            QWidget *w = control(name);
            QVERIFY2(w && !w->toolTip().isEmpty(), qPrintable(name));
        }
        form->Edit1->setToolTip(QStringLiteral(" COM1 = /dev/pts/3"));
        for (QWidget *w : form->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (w->toolTip().isEmpty())
                continue;
            QCOMPARE(accessible(w)->text(QAccessible::Description), w->toolTip());
        }
        QCOMPARE(accessible(form->Edit1)->text(QAccessible::Description),
                 QStringLiteral(" COM1 = /dev/pts/3"));
        QVERIFY(accessible(form->CheckBox4)->text(QAccessible::Description).contains("Stop CAN"));
        QVERIFY(accessible(control("Edit8"))->text(QAccessible::Description).contains("Enter"));
        QVERIFY(accessible(form->rowPeriod(1))->text(QAccessible::Description).contains("1000"));
    }

    // Tab visits the controls as the window is read, and comes round again; Shift+Tab goes
    // back the same way.
    void focusChain_data()
    {
        QTest::addColumn<int>("rowsShown");
        QTest::addColumn<bool>("bitRateEnabled");
        QTest::newRow("at start: one launch row, CAN BR disabled") << 1 << false;
        QTest::newRow("three launch rows, CAN BR enabled") << 3 << true;
        QTest::newRow("all ten launch rows") << 10 << false;
    }

    void focusChain()
    {
        QFETCH(int, rowsShown);
        QFETCH(bool, bitRateEnabled);
        for (int k = 2; k <= rowsShown; ++k)
            form->setRowVisible(k, true);
        form->Button8->setEnabled(bitRateEnabled);
        QVERIFY(showAndActivate());
        const QStringList order = readingOrder(rowsShown, bitRateEnabled);

        form->Edit1->setFocus(Qt::OtherFocusReason);
        QCOMPARE(focused(), order.first());
        QStringList visited = {focused()};
        for (qsizetype i = 1; i <= order.size(); ++i) {
            press(Qt::Key_Tab);
            visited << focused();
        }
        QCOMPARE(visited, order + QStringList{order.first()});

        QStringList back = {focused()};
        for (qsizetype i = 1; i <= order.size(); ++i) {
            press(Qt::Key_Tab, Qt::ShiftModifier);
            back << focused();
        }
        QStringList reversed(order.rbegin(), order.rend());
        QCOMPARE(back, QStringList{order.first()} + reversed);
    }

    // Tab and Shift+Tab leave every memo and type nothing into it, the log included.
    void tabLeavesEveryMemo_data()
    {
        QTest::addColumn<QString>("memo");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("previous");
        QTest::newRow("Memo2") << "Memo2"
                               << "Memo3"
                               << "SpinEditEx1";
        QTest::newRow("Memo3") << "Memo3"
                               << "Memo4"
                               << "Memo2";
        QTest::newRow("Memo4") << "Memo4"
                               << "Memo5"
                               << "Memo3";
        QTest::newRow("Memo5") << "Memo5"
                               << "Memo1"
                               << "Memo4";
        QTest::newRow("Memo1") << "Memo1"
                               << "Memo6"
                               << "Memo5";
        QTest::newRow("Memo6") << "Memo6"
                               << "Memo7"
                               << "Memo1";
        QTest::newRow("Memo7, the log") << "Memo7"
                                        << "Edit1"
                                        << "Memo6";
    }

    void tabLeavesEveryMemo()
    {
        QFETCH(QString, memo);
        QFETCH(QString, next);
        QFETCH(QString, previous);
        QVERIFY(showAndActivate());
        auto *m = qobject_cast<QPlainTextEdit *>(control(memo));
        QVERIFY(m);
        app::setMemoLines(m, {QStringLiteral("1"), QStringLiteral("2")});
        const QString before = m->toPlainText();

        m->setFocus(Qt::OtherFocusReason);
        QCOMPARE(focused(), memo);
        press(Qt::Key_Tab);
        QCOMPARE(focused(), next);
        m->setFocus(Qt::OtherFocusReason);
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focused(), previous);
        QCOMPARE(m->toPlainText(), before);
        QVERIFY(!m->toPlainText().contains(u'\t'));
    }

    // Whichever control Tab brings the focus to shows it: its pixels differ from those just
    // before, when the focus was on the control before it. The capture columns, which the
    // style marks with nothing, carry the focus frame.
    void focusShows()
    {
        for (int k = 2; k <= 10; ++k)
            form->setRowVisible(k, true);
        form->Button8->setEnabled(true);
        QApplication::setCursorFlashTime(0); // a caret, where there is one, does not blink
        QVERIFY(showAndActivate());
        const auto around = [this](QWidget *w) {
            QApplication::processEvents();
            return form->grab(w->geometry().adjusted(-3, -3, 3, 3)).toImage();
        };
        const QStringList order = readingOrder(10, true);
        form->Memo7->setFocus(Qt::OtherFocusReason);
        for (const QString &name : order) {
            QWidget *w = control(name);
            QVERIFY2(w, qPrintable(name));
            const QImage before = around(w);
            press(Qt::Key_Tab);
            QCOMPARE(focused(), name);
            QVERIFY2(around(w) != before, qPrintable(name));
            if (qobject_cast<QPlainTextEdit *>(w)) {
                auto *frame = form->findChild<QFocusFrame *>();
                QVERIFY(frame && frame->isVisible());
                QCOMPARE(frame->widget(), w);
            }
        }
        QApplication::setCursorFlashTime(1000);
    }

    void contrastRatio_data()
    {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("the same") << QColor(53, 53, 53) << QColor(53, 53, 53) << 1.0;
        QTest::newRow("pure red on white") << QColor(Qt::red) << QColor(Qt::white) << 3.998;
        QTest::newRow("the old Time label on dark")
            << QColor(41, 41, 41) << QColor(53, 53, 53) << 1.186;
        QTest::newRow("grey 767676 on white")
            << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.542;
    }

    void contrastRatio()
    {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        QVERIFY2(qAbs(app::contrastRatio(a, b) - ratio) < 0.005,
                 qPrintable(QString::number(app::contrastRatio(a, b))));
        QCOMPARE(app::contrastRatio(b, a), app::contrastRatio(a, b));
    }

    // Every text of the window reads on a light and on a dark palette, whether the palette
    // was there when the window opened or came later; the warnings stay red.
    void textsReadOnEitherPalette_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<bool>("beforeTheWindow");
        QTest::newRow("light") << QApplication::style()->standardPalette() << true;
        QTest::newRow("dark, at start") << darkPalette() << true;
        QTest::newRow("dark, switched to") << darkPalette() << false;
        QTest::newRow("back to light") << QApplication::style()->standardPalette() << false;
    }

    void textsReadOnEitherPalette()
    {
        QFETCH(QPalette, palette);
        QFETCH(bool, beforeTheWindow);
        if (beforeTheWindow) {
            form.reset();
            QApplication::setPalette(palette);
            form = std::make_unique<TForm1>(ports, op);
        } else {
            QApplication::setPalette(QTest::currentDataTag() == QLatin1String("back to light")
                                         ? darkPalette()
                                         : QApplication::style()->standardPalette());
            QApplication::processEvents();
            QApplication::setPalette(palette);
        }
        QVERIFY(showAndActivate());
        form->Label9->show();
        form->Label4->setText(QStringLiteral("Buffer overload!"));
        QApplication::processEvents();

        const QColor window = palette.color(QPalette::Window);
        for (QLabel *label : form->findChildren<QLabel *>()) {
            const QColor text = label->palette().color(QPalette::WindowText);
            QCOMPARE(label->palette().color(QPalette::Window), window);
            QVERIFY2(app::contrastRatio(text, window) >= app::ReadableContrast,
                     qPrintable(label->objectName() + u' ' + text.name()));
        }
        QCOMPARE(form->Label3->palette().color(QPalette::WindowText),
                 palette.color(QPalette::WindowText));
        for (QLabel *warning : {form->Label9, form->Label4, form->Label2}) {
            const QColor red = warning->palette().color(QPalette::WindowText).toHsv();
            QVERIFY2(red.hue() == 0 && red.hsvSaturation() > 100, qPrintable(red.name()));
        }
        // The boxes' texts on their bases, the buttons' captions on their faces.
        for (const auto &[text, ground] : {std::pair{QPalette::Text, QPalette::Base},
                                           std::pair{QPalette::ButtonText, QPalette::Button}})
            QVERIFY(app::contrastRatio(form->palette().color(text),
                                       form->palette().color(ground)) >= app::ReadableContrast);
    }

    // The pixels drawn for "Time" stand out from the window behind them.
    void timeLabelDrawnReadable_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::newRow("light") << QApplication::style()->standardPalette();
        QTest::newRow("dark") << darkPalette();
    }

    void timeLabelDrawnReadable()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        QVERIFY(showAndActivate());
        const QImage image = form->Label3->grab().toImage();
        const QColor window = palette.color(QPalette::Window);
        double best = 1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                best = qMax(best, app::contrastRatio(image.pixelColor(x, y), window));
        }
        QVERIFY2(best >= app::ReadableContrast, qPrintable(QString::number(best)));
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
