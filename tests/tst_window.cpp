// The window's controls: roster, timers, filters, key filters, scrolling columns, texts' fit.

#include "capture/framerecord.h"
#include "fakeports.h"
#include "launch/readback.h"
#include "recordingoperator.h"
#include "window/Unit1.h"

#include <QClipboard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QTest>
#include <algorithm>

namespace {

struct Control
{
    QByteArray name;
    const char *kind; // Qt class the control must be
    int x, y, w, h;
    QString text; // caption or text at start; "*" when not compared
    bool visible = true;
    bool enabled = true;
    bool readOnly = false;
    int maxLength = 0; // 0: not compared
};

const QString Any = QStringLiteral("*");

// The roster of the main window as the operator's manual gives it.
QList<Control> roster()
{
    const QString mask =
        QStringLiteral("Mask ID       HEX                         DEC                HEX accepted");
    QList<Control> c = {
        {"Edit1", "QLineEdit", 24, 8, 67, 23, "", true, true, true},
        {"Button1", "QPushButton", 96, 8, 66, 25, "Connect"},
        {"ListBox1", "QListWidget", 128, 32, 16, 24, Any, false},
        {"SpinEdit1", "QSpinBox", 176, 8, 50, 23, "500"},
        {"Button8", "QPushButton", 232, 8, 64, 25, "CAN BR", true, false},
        {"Button2", "QPushButton", 304, 8, 72, 25, "CAN Search"},
        {"Button3", "QPushButton", 384, 8, 75, 25, "Stop Search"},
        {"Button4", "QPushButton", 480, 8, 136, 25, "Save File"},
        {"Button5", "QPushButton", 624, 8, 136, 25, "Open File"},
        {"Button6", "QPushButton", 816, 8, 118, 25, "CAN Launch"},
        {"Button7", "QPushButton", 944, 8, 120, 25, "Stop CAN"},
        {"Button9", "QPushButton", 1074, 8, 123, 25, "Return Data"},
        {"Label7", "QLabel", 25, 40, 303, 15, mask},
        {"Label5", "QLabel", 25, 64, 35, 15, "Min ID"},
        {"Edit6", "QLineEdit", 67, 56, 69, 23, "1", true, true, false, 8},
        {"Edit2", "QLineEdit", 144, 56, 104, 23, "1", true, true, true, 9},
        {"Edit3", "QLineEdit", 256, 56, 69, 23, "00000001", true, true, true},
        {"Label11", "QLabel", 352, 40, 303, 15, mask},
        {"Label6", "QLabel", 352, 64, 36, 15, "Max ID"},
        {"Edit7", "QLineEdit", 400, 56, 69, 23, "7FF", true, true, false, 8},
        {"Edit4", "QLineEdit", 472, 56, 104, 23, "2047", true, true, false, 9},
        {"Edit5", "QLineEdit", 584, 56, 69, 23, "000007FF", true, true, true, 8},
        {"CheckBox3", "QCheckBox", 664, 40, 122, 19, "29 Bit ID (Extended)"},
        {"CheckBox1", "QCheckBox", 664, 60, 143, 19, "Finding missing frames"},
        {"CheckBox4", "QCheckBox", 826, 40, 102, 19, "Save Input Data"},
        {"CheckBox2", "QCheckBox", 826, 60, 102, 19, "Listening Mode"},
        {"Label9", "QLabel", 1008, 48, 101, 20, "CAN Launched!", false},
        {"ListBox2", "QListWidget", 1216, 40, 0, 32, Any},
        {"Label8", "QLabel", 32, 88, 385, 15,
         QStringLiteral("№           ID Frame       RTR  Length              DATA Frame            "
                        "       Prd. mS")},
        {"Memo2", "QPlainTextEdit", 28, 104, 32, 465, "", true, true, true},
        {"Memo3", "QPlainTextEdit", 56, 104, 90, 465, "", true, true, true},
        {"Memo4", "QPlainTextEdit", 144, 104, 30, 465, "", true, true, true},
        {"Memo5", "QPlainTextEdit", 176, 104, 32, 465, "", true, true, true},
        {"Memo1", "QPlainTextEdit", 208, 104, 160, 465, "", true, true, true},
        {"Memo6", "QPlainTextEdit", 368, 104, 64, 465, "", true, true, true},
        {"Label3", "QLabel", 429, 88, 27, 15, "Time"},
        {"Label1", "QLabel", 464, 88, 76, 17, "0 Min. 0 Sec."},
        {"Label4", "QLabel", 544, 88, 135, 24, ""},
        {"Label2", "QLabel", 686, 88, 121, 15, ""},
        {"Memo7", "QPlainTextEdit", 456, 104, 352, 464, ""},
        {"Label10", "QLabel", 824, 90, 371, 15,
         QStringLiteral("№                 ID              RTR Lenght              DATA Bytes      "
                        "          Prd. mS")},
    };
    for (int k = 1; k <= 10; ++k) {
        const int top = 112 + 48 * (k - 1);
        const bool shown = k == 1;
        const auto n = [](int i) { return "Edit" + QByteArray::number(i); };
        c.append({n(7 + k), "QLineEdit", 824, top, k <= 4 ? 32 : 35, 23, "0", shown});
        c.append({n(17 + k), "QLineEdit", 856, top, 80, 23, "", shown});
        c.append({n(27 + k), "QLineEdit", 936, top, 32, 23, "", shown, true, false, 2});
        c.append({n(37 + k), "QLineEdit", 968, top, 32, 23, "", shown, true, false, 2});
        c.append({n(47 + k), "QLineEdit", 1000, top, 152, 23, "", shown});
        c.append(
            {"SpinEditEx" + QByteArray::number(k), "QSpinBox", 1152, top, 47, 23, "10", shown});
    }
    return c;
}

// A key press as X11 delivers it: the key, its modifiers and the text X11 gives
// it (Delete comes with "\x7F", Backspace with "\b", Ctrl+V with "\x16").
// Names as on a keyboard: "Delete", "Shift+End", "Ctrl+V", or one typed character.
QKeyEvent x11KeyPress(const QString &name)
{
    static const QHash<QString, std::tuple<Qt::Key, Qt::KeyboardModifiers, QString>> keys = {
        {"Delete", {Qt::Key_Delete, Qt::NoModifier, "\x7F"}},
        {"Backspace", {Qt::Key_Backspace, Qt::NoModifier, "\b"}},
        {"Enter", {Qt::Key_Return, Qt::NoModifier, "\r"}},
        {"Space", {Qt::Key_Space, Qt::NoModifier, " "}},
        {"Left", {Qt::Key_Left, Qt::NoModifier, ""}},
        {"Right", {Qt::Key_Right, Qt::NoModifier, ""}},
        {"Up", {Qt::Key_Up, Qt::NoModifier, ""}},
        {"Home", {Qt::Key_Home, Qt::NoModifier, ""}},
        {"End", {Qt::Key_End, Qt::NoModifier, ""}},
        {"Shift+Home", {Qt::Key_Home, Qt::ShiftModifier, ""}},
        {"Shift+End", {Qt::Key_End, Qt::ShiftModifier, ""}},
        {"Ctrl+A", {Qt::Key_A, Qt::ControlModifier, "\x01"}},
        {"Ctrl+C", {Qt::Key_C, Qt::ControlModifier, "\x03"}},
        {"Ctrl+V", {Qt::Key_V, Qt::ControlModifier, "\x16"}},
        {"Ctrl+X", {Qt::Key_X, Qt::ControlModifier, "\x18"}},
        {"Ctrl+Z", {Qt::Key_Z, Qt::ControlModifier, "\x1A"}},
    };
    if (const auto it = keys.find(name); it != keys.end()) {
        const auto &[key, modifiers, text] = *it;
        return QKeyEvent(QEvent::KeyPress, key, modifiers, text);
    }
    Q_ASSERT(name.size() == 1);
    const QChar c = name.front();
    return QKeyEvent(QEvent::KeyPress, Qt::Key(c.toUpper().unicode()),
                     c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, name);
}

// The room a control gives its text, as its style lays the control out.
QSize textRoom(QWidget *w)
{
    QStyle *style = w->style();
    if (auto *b = qobject_cast<QPushButton *>(w)) {
        QStyleOptionButton option;
        option.initFrom(b);
        option.text = b->text();
        return style->subElementRect(QStyle::SE_PushButtonContents, &option, b).size();
    }
    if (auto *c = qobject_cast<QCheckBox *>(w)) {
        QStyleOptionButton option;
        option.initFrom(c);
        option.text = c->text();
        return style->subElementRect(QStyle::SE_CheckBoxContents, &option, c).size();
    }
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->contentsRect().size() - 2 * QSize(l->margin(), l->margin());
    if (auto *m = qobject_cast<QPlainTextEdit *>(w)) {
        const int margin = int(m->document()->documentMargin());
        return m->viewport()->size() - 2 * QSize(margin, margin);
    }
    if (auto *s = qobject_cast<QSpinBox *>(w))
        w = s->findChild<QLineEdit *>();
    auto *e = qobject_cast<QLineEdit *>(w);
    Q_ASSERT(e);
    QStyleOptionFrame option;
    option.initFrom(e);
    option.lineWidth = e->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
    const QRect contents = style->subElementRect(QStyle::SE_LineEditContents, &option, e)
                               .marginsRemoved(e->textMargins());
    // The line edit keeps a margin of 2 on either side, and a pixel for the
    // cursor after the text; a longer text scrolls.
    return contents.size() - QSize(2 * 2 + 1, 0);
}

// The widest of `characters` in a control's font, `n` times.
QString widest(const QWidget *w, QStringView characters, int n)
{
    const QFontMetrics metrics(w->font());
    const auto wider = [&](QChar a, QChar b) {
        return metrics.horizontalAdvance(a) < metrics.horizontalAdvance(b);
    };
    return QString(n, *std::max_element(characters.begin(), characters.end(), wider));
}

// Puts a data block of `records` 11-bit frames with 8 data bytes into the
// capture buffer, as the capture poll leaves it for the decoder.
void putBlock(TForm1 &form, int records)
{
    capture::CaptureBuffer buffer{};
    buffer[0] = 0xFF;
    for (int k = 0; k < records; ++k) {
        quint8 *record = buffer.data() + 2 + 14 * k;
        record[0] = 0x01;
        record[1] = quint8(k);
        record[3] = 8;
        record[13] = 1; // frame count
    }
    // The session takes the poll and the window shows it.
    form.session().takePoll(form.session().now(), buffer, 14 * records);
}

// The line shown at the top of a memo.
int firstVisibleLine(const QPlainTextEdit *memo)
{
    return memo->cursorForPosition(QPoint(0, 0)).blockNumber();
}

QString textOf(QWidget *w)
{
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text();
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    if (auto *s = qobject_cast<QSpinBox *>(w))
        return s->text();
    if (auto *m = qobject_cast<QPlainTextEdit *>(w))
        return m->toPlainText();
    return Any;
}

} // namespace

class TestWindow : public QObject
{
    Q_OBJECT

    FakePorts ports;
    RecordingOperator op;
    std::unique_ptr<TForm1> form;

private slots:
    void init()
    {
        ports = FakePorts();
        op = RecordingOperator();
        form = std::make_unique<TForm1>(ports, op);
    }

    void rosterMatchesTheManual()
    {
        const QList<Control> controls = roster();
        QCOMPARE(controls.size(), 41 + 60);
        for (const Control &c : controls) {
            const QString name = QString::fromLatin1(c.name);
            auto *w = form->findChild<QWidget *>(name);
            QVERIFY2(w, qPrintable(name));
            QVERIFY2(w->inherits(c.kind), qPrintable(name));
            QCOMPARE(w->geometry(), QRect(c.x, c.y, c.w, c.h));
            if (c.text != Any)
                QCOMPARE(textOf(w), c.text);
            QVERIFY2(w->isVisibleTo(form.get()) == c.visible, qPrintable(name));
            QVERIFY2(w->isEnabled() == c.enabled, qPrintable(name));
            if (auto *e = qobject_cast<QLineEdit *>(w)) {
                QVERIFY2(e->isReadOnly() == c.readOnly, qPrintable(name));
                if (c.maxLength)
                    QCOMPARE(e->maxLength(), c.maxLength);
            }
            if (auto *m = qobject_cast<QPlainTextEdit *>(w))
                QVERIFY2(m->isReadOnly() == c.readOnly, qPrintable(name));
        }
    }

    void windowAndTimers()
    {
        QCOMPARE(form->objectName(), QStringLiteral("Form1"));
        QCOMPARE(form->windowTitle(), QStringLiteral("CAN Brevix V1.05"));
        QCOMPARE(form->size(), QSize(1225, 579));
        QCOMPARE(form->minimumSize(), form->maximumSize());
        QVERIFY(form->CheckBox2->isChecked());
        QCOMPARE(form->SpinEdit1->minimum(), 250);
        QCOMPARE(form->SpinEdit1->maximum(), 1000);
        QCOMPARE(form->Label9->font().pixelSize(), 15);
        QCOMPARE(form->Memo7->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        const struct
        {
            QTimer *t;
            const char *name;
            int interval;
            bool active;
        } timers[] = {{form->Timer1, "Timer1", 1000, false},
                      {form->Timer2, "Timer2", 100, true},
                      {form->Timer3, "Timer3", 50, false},
                      {form->Timer4, "Timer4", 50, false}};
        for (const auto &t : timers) {
            QCOMPARE(t.t->objectName(), QLatin1String(t.name));
            QCOMPARE(t.t->interval(), t.interval);
            QCOMPARE(t.t->isActive(), t.active);
        }
        // The initial filter, and no port touched.
        QCOMPARE(qint32(form->session().settings().minimum), 1);
        QCOMPARE(qint32(form->session().settings().maximum), 2047);
        QCOMPARE(session::SearchSettings::bigEndian(form->session().settings().maximum),
                 (std::array<quint8, 4>{0, 0, 7, 0xFF}));
        QVERIFY(ports.sessions.isEmpty());
    }

    void filterChaining_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expect"); // Edit6, Edit2, Edit3, Edit7, Edit4, Edit5
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::newRow("min FFFFFFFF clamps")
            << "Edit6"
            << "FFFFFFFF"
            << QStringList{"1FFFFFFF", "536870911", "1FFFFFFF", "7FF", "2047", "000007FF"}
            << 0x1FFFFFFF << 2047;
        QTest::newRow("min 20000000 clamps")
            << "Edit6"
            << "20000000"
            << QStringList{"1FFFFFFF", "536870911", "1FFFFFFF", "7FF", "2047", "000007FF"}
            << 0x1FFFFFFF << 2047;
        QTest::newRow("min 0 is sent as 1")
            << "Edit6"
            << "0" << QStringList{"0", "0", "00000000", "7FF", "2047", "000007FF"} << 1 << 2047;
        QTest::newRow("min emptied keeps the rest")
            << "Edit6"
            << "" << QStringList{"", "1", "00000001", "7FF", "2047", "000007FF"} << 1 << 2047;
        QTest::newRow("max 0 is raised to the minimum, as shown")
            << "Edit4"
            << "0" << QStringList{"1", "1", "00000001", "7FF", "0", "00000001"} << 1 << 1;
        QTest::newRow("max 999999999 clamps")
            << "Edit4"
            << "999999999" << QStringList{"1", "1", "00000001", "7FF", "536870911", "1FFFFFFF"} << 1
            << 0x1FFFFFFF;
        QTest::newRow("max hex") << "Edit7"
                                 << "1A3"
                                 << QStringList{"1", "1", "00000001", "1A3", "419", "000001A3"} << 1
                                 << 0x1A3;
    }
    void filterChaining()
    {
        QFETCH(QString, box);
        QFETCH(QString, text);
        QFETCH(QStringList, expect);
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        form->findChild<QLineEdit *>(box)->setText(text);
        const QStringList boxes{"Edit6", "Edit2", "Edit3", "Edit7", "Edit4", "Edit5"};
        for (int i = 0; i < boxes.size(); ++i)
            QCOMPARE(form->findChild<QLineEdit *>(boxes[i])->text(), expect[i]);
        QCOMPARE(qint32(form->session().settings().minimum), minimum);
        QCOMPARE(qint32(form->session().settings().maximum), maximum);
        const auto be = [](int v) {
            return std::array<quint8, 4>{quint8(v >> 24), quint8(v >> 16), quint8(v >> 8),
                                         quint8(v)};
        };
        QCOMPARE(session::SearchSettings::bigEndian(form->session().settings().minimum),
                 be(minimum));
        QCOMPARE(session::SearchSettings::bigEndian(form->session().settings().maximum),
                 be(maximum));
        QVERIFY(op.events.isEmpty());
    }

    void maximumBelowMinimumIsSentAsShown()
    {
        form->Edit6->setText(QStringLiteral("100"));
        form->Edit4->setText(QStringLiteral("16"));
        QCOMPARE(form->Edit5->text(), QStringLiteral("00000100"));
        QCOMPARE(qint32(form->session().settings().maximum), 0x100);
        QCOMPARE(session::SearchSettings::bigEndian(form->session().settings().maximum),
                 (std::array<quint8, 4>{0, 0, 1, 0}));
    }

    void identifierModeRewritesMaxId()
    {
        form->CheckBox3->setChecked(true);
        QCOMPARE(form->Edit7->text(), QStringLiteral("1FFFFFFF"));
        QCOMPARE(form->Edit4->text(), QStringLiteral("536870911"));
        QCOMPARE(form->Edit5->text(), QStringLiteral("1FFFFFFF"));
        QCOMPARE(form->Edit6->text(), QStringLiteral("1"));
        form->CheckBox3->setChecked(false);
        QCOMPARE(form->Edit7->text(), QStringLiteral("07FF"));
        QCOMPARE(form->Edit4->text(), QStringLiteral("2047"));
        QCOMPARE(form->Edit5->text(), QStringLiteral("000007FF"));
        QVERIFY(ports.sessions.isEmpty());
    }

    void keyFilters_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");
        QTest::newRow("hex box takes upper case") << "Edit6"
                                                  << "AF09"
                                                  << "1AF09";
        QTest::newRow("hex box refuses lower case, G, space") << "Edit7"
                                                              << "ag f"
                                                              << "7FF";
        QTest::newRow("identifier box") << "Edit18"
                                        << "1a A "
                                        << "1A";
        QTest::newRow("data box takes spaces") << "Edit48"
                                               << "1 f F"
                                               << "1  F";
        QTest::newRow("row 1 RTR takes 0 and 1") << "Edit28"
                                                 << "21"
                                                 << "1";
        QTest::newRow("row 2 RTR takes any two digits") << "Edit29"
                                                        << "99x9"
                                                        << "99";
        QTest::newRow("length box digits only") << "Edit38"
                                                << "A8"
                                                << "8";
        QTest::newRow("number box digits only") << "Edit8"
                                                << "x5"
                                                << "05";
        QTest::newRow("decimal max box digits only") << "Edit4"
                                                     << "a1"
                                                     << "20471";
    }
    void keyFilters()
    {
        QFETCH(QString, box);
        QFETCH(QString, typed);
        QFETCH(QString, result);
        form->show();
        for (int k = 2; k <= 10; ++k)
            form->setRowVisible(k, true);
        auto *edit = form->findChild<QLineEdit *>(box);
        edit->setFocus();
        edit->end(false);
        if (edit->maxLength() < 9)
            edit->setMaxLength(qMax(edit->maxLength(), 2));
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), result);
    }

    // Delete, the other editing keys and the shortcuts work in every filtered
    // box, pressed as X11 delivers them to the focused box; typed characters
    // still meet the filters.
    void editingKeys_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("clipboard"); // empty: left as it is
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("result");
        const auto row = [](const char *name, const char *box, const char *start,
                            const char *clipboard, const char *keys, const char *result) {
            QTest::newRow(name) << box << start << clipboard << keys << result;
        };
        row("Min ID hex: Delete", "Edit6", "1AF", "", "Home Delete", "AF");
        row("Max ID hex: Delete", "Edit7", "7FF", "", "End Left Delete", "7F");
        row("Max ID decimal: Delete", "Edit4", "2047", "", "Home Delete", "047");
        row("number box: Delete", "Edit8", "12", "", "Home Delete", "2");
        row("identifier box: Delete", "Edit18", "1A3", "", "Home Delete", "A3");
        row("row 1 RTR: Delete", "Edit28", "1", "", "Home Delete", "");
        row("row 2 RTR: Delete", "Edit29", "99", "", "Home Delete", "9");
        row("length box: Delete", "Edit38", "08", "", "Home Delete", "8");
        row("data box: Delete", "Edit48", "11 22", "", "Home Delete", "1 22");
        row("period: Delete", "SpinEditEx1", "250", "", "Home Delete", "50");
        row("Backspace", "Edit6", "1AF", "", "End Backspace", "1A");
        row("selection and Delete", "Edit7", "7FF", "", "Home Right Shift+End Delete", "7");
        row("cut and paste twice", "Edit18", "1A3", "", "Ctrl+A Ctrl+X Ctrl+V Ctrl+V", "1A31A3");
        row("copy and paste", "Edit48", "11 22", "", "Ctrl+A Ctrl+C End Space Ctrl+V",
            "11 22 11 22");
        row("undo", "Edit28", "1", "", "Ctrl+A Delete Ctrl+Z", "1");
        row("paste of refused text", "Edit18", "1A", "ff", "End Ctrl+V", "1A");
        row("paste of accepted text", "Edit48", "", "11 22", "Ctrl+V", "11 22");
        row("typed characters still filtered", "Edit48", "", "", "a A Space 1 Enter", "A 1");
        row("bit rate: Delete and typing refused", "SpinEdit1", "500", "", "End Delete 7", "500");
        row("bit rate: arrow steps", "SpinEdit1", "500", "", "Up", "1000");
    }
    void editingKeys()
    {
        QFETCH(QString, box);
        QFETCH(QString, start);
        QFETCH(QString, clipboard);
        QFETCH(QString, keys);
        QFETCH(QString, result);
        form->show();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        for (int k = 2; k <= 10; ++k)
            form->setRowVisible(k, true);
        auto *target = form->findChild<QWidget *>(box);
        if (auto *spin = qobject_cast<QSpinBox *>(target))
            spin->setValue(start.toInt());
        else
            static_cast<QLineEdit *>(target)->setText(start);
        if (!clipboard.isEmpty())
            QGuiApplication::clipboard()->setText(clipboard);
        target->setFocus();
        QCOMPARE(QApplication::focusWidget(), target);
        for (const QString &name : keys.split(u' ')) {
            QKeyEvent press = x11KeyPress(name);
            QApplication::sendEvent(QApplication::focusWidget(), &press);
            QKeyEvent release(QEvent::KeyRelease, press.key(), press.modifiers(), press.text());
            QApplication::sendEvent(QApplication::focusWidget(), &release);
        }
        QCOMPARE(textOf(target), result);
    }

    // The six capture columns read across: scrolling one, however the operator
    // does it, scrolls all six to the same first line.
    void columnsScrollTogether_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("how");
        QTest::newRow("wheel over the identifiers") << "Memo3"
                                                    << "wheel";
        QTest::newRow("keys in the periods") << "Memo6"
                                             << "keys";
        QTest::newRow("selection dragged down the data") << "Memo1"
                                                         << "drag";
        QTest::newRow("scroll bar of the numbers") << "Memo2"
                                                   << "scroll bar";
    }
    void columnsScrollTogether()
    {
        QFETCH(QString, column);
        QFETCH(QString, how);
        form->show();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        putBlock(*form, 50);
        auto *memo = form->findChild<QPlainTextEdit *>(column);
        QWidget *view = memo->viewport();
        if (how == "wheel") {
            const QPointF at(10, 10);
            QWheelEvent wheel(at, view->mapToGlobal(at), {}, QPoint(0, -240), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view, &wheel);
        } else if (how == "keys") {
            memo->setFocus();
            for (const Qt::Key key : {Qt::Key_PageDown, Qt::Key_Down}) {
                QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
                QApplication::sendEvent(memo, &press);
            }
        } else if (how == "drag") {
            // Held below the memo, the selection scrolls on by itself.
            const QPoint below(10, view->height() + 40);
            QTest::mousePress(view, Qt::LeftButton, {}, QPoint(10, 10));
            QCursor::setPos(view->mapToGlobal(below));
            QMouseEvent move(QEvent::MouseMove, below, view->mapToGlobal(below), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view, &move);
            QTRY_VERIFY(firstVisibleLine(memo) > 0);
            QTest::mouseRelease(view, Qt::LeftButton, {}, below);
        } else {
            memo->verticalScrollBar()->setValue(12);
        }
        const int first = firstVisibleLine(memo);
        QVERIFY(first > 0);
        for (QPlainTextEdit *other :
             {form->Memo2, form->Memo3, form->Memo4, form->Memo5, form->Memo1, form->Memo6})
            QCOMPARE(firstVisibleLine(other), first);
    }

    // A new block leaves the columns and the log memo scrolled where the
    // operator left them, as far as the new block's lines reach.
    void newBlockKeepsTheScrolledLines()
    {
        form->show();
        putBlock(*form, 50);
        form->Memo4->verticalScrollBar()->setValue(12);
        form->Memo7->verticalScrollBar()->setValue(7);
        form->CANBegin(form.get());
        const QList<QPlainTextEdit *> columns{form->Memo2, form->Memo3, form->Memo4,
                                              form->Memo5, form->Memo1, form->Memo6};
        for (QPlainTextEdit *memo : columns)
            QCOMPARE(firstVisibleLine(memo), 12);
        QCOMPARE(firstVisibleLine(form->Memo7), 7);

        // Fewer lines: each memo shows its last line at the bottom.
        putBlock(*form, 40);
        for (QPlainTextEdit *memo : columns + QList<QPlainTextEdit *>{form->Memo7}) {
            QCOMPARE(memo->blockCount(), 40);
            QVERIFY(firstVisibleLine(memo) > 0);
            QCOMPARE(firstVisibleLine(memo),
                     qMin(memo == form->Memo7 ? 7 : 12, memo->verticalScrollBar()->maximum()));
        }
    }

    // Blocks keep arriving while the operator drags a selection down the
    // columns; letting go leaves them where the drag took them.
    void selectionDraggedAcrossNewBlocks()
    {
        form->show();
        putBlock(*form, 50);
        QWidget *view = form->Memo6->viewport();
        const QPoint below(10, view->height() + 40);
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(10, 10));
        QCursor::setPos(view->mapToGlobal(below));
        QMouseEvent move(QEvent::MouseMove, below, view->mapToGlobal(below), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        QTRY_VERIFY(firstVisibleLine(form->Memo6) > 3);
        form->CANBegin(form.get());
        QTest::mouseRelease(view, Qt::LeftButton, {}, below);
        const int first = firstVisibleLine(form->Memo6);
        QVERIFY(first > 3);
        for (QPlainTextEdit *column :
             {form->Memo2, form->Memo3, form->Memo4, form->Memo5, form->Memo1, form->Memo6})
            QCOMPARE(firstVisibleLine(column), first);
        QVERIFY(form->Memo6->textCursor().hasSelection());
    }

    // Every caption and label, in each of its states, shows whole at its place,
    // and so do the widest texts the memos and boxes are given: a frame line of
    // a 29-bit frame with eight data bytes and a five-digit period, and a
    // read-back line, take one line of the log memo. Measured with the fonts
    // the window uses on the platform it runs on (offscreen, and X11 under Xvfb).
    void textsFitTheirPlaces()
    {
        for (int k = 2; k <= launch::Rows; ++k)
            form->setRowVisible(k, true);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // Among equally wide digits the largest is taken, so numbers keep their digits.
        const QString hex = QStringLiteral("FEDCBA9876543210");
        const QString digits = QStringLiteral("9876543210");
        const auto byteOf = [&](const QWidget *w) {
            return quint8(widest(w, hex, 1).toUInt(nullptr, 16) * 0x11);
        };
        std::array<quint8, 8> data{};

        // The log memo's widest frame line and read-back line.
        data.fill(byteOf(form->Memo7));
        const QString frameLine = *capture::frameLine(
            widest(form->Memo7, digits, 2).toInt(), widest(form->Memo7, hex, 8),
            byteOf(form->Memo7), 8, data, widest(form->Memo7, digits, 5).toInt());
        launch::LaunchBuffer entries{};
        std::fill_n(entries.begin(), launch::EntrySize, byteOf(form->Memo7));
        entries[5] = 8;
        entries[14] = 255;
        const QString readBackLine = launch::readBackLines(entries, launch::EntrySize).front();
        data.fill(byteOf(form->Memo1));

        const auto all = [&](std::initializer_list<QWidget *> controls, const QString &text) {
            QList<std::pair<QWidget *, QString>> list;
            for (QWidget *w : controls)
                list.append({w, text});
            return list;
        };
        const auto row = [&](int column) {
            QList<QWidget *> list;
            for (int k = 1; k <= launch::Rows; ++k)
                list << form->rowEditor(column, k);
            return list;
        };
        QList<std::pair<QWidget *, QString>> texts = {
            {form->Button1, "Connect"},
            {form->Button8, "CAN BR"},
            {form->Button2, "CAN Search"},
            {form->Button3, "Stop Search"},
            {form->Button4, "Save File"},
            {form->Button5, "Open File"},
            {form->Button6, "CAN Launch"},
            {form->Button7, "Stop CAN"},
            {form->Button9, "Return Data"},
            {form->Label5, "Min ID"},
            {form->Label6, "Max ID"},
            {form->CheckBox3, "29 Bit ID (Extended)"},
            {form->CheckBox1, "Finding missing frames"},
            {form->CheckBox4, "Save Input Data"},
            {form->CheckBox2, "Listening Mode"},
            {form->CheckBox2, "Listening Mode ON"},
            {form->CheckBox2, "Listening Mode OFF"},
            {form->Label9, "CAN Launched!"},
            {form->Label8, form->Label8->text()},
            {form->Label10, form->Label10->text()},
            {form->Label3, "Time"},
            {form->Label1, "0 Min. 0 Sec."},
            {form->Label1, "59 Min. 59 Sec."},
            {form->Label1, "9999 Min. 59 Sec."},
            {form->Label4, "CAN BUFFER OVERLOAD!"},
            {form->Label2, "Limit Intake By Mask!"},
            {form->Memo2, "50"},
            {form->Memo3, widest(form->Memo3, hex, 8)},
            {form->Memo4, widest(form->Memo4, hex, 2)},
            {form->Memo5, widest(form->Memo5, hex, 2)},
            {form->Memo1, *capture::dataText(8, data)},
            {form->Memo6, widest(form->Memo6, digits, 5)},
            {form->Memo7, frameLine},
            {form->Memo7, readBackLine},
            {form->Edit1, " COM99"},
            {form->Edit2, "536870911"},
            {form->Edit4, "999999999"},
            {form->SpinEdit1, "1000"},
        };
        texts += all({form->Label7, form->Label11}, form->Label7->text());
        for (QWidget *w : {form->Edit6, form->Edit7, form->Edit3, form->Edit5})
            texts.append({w, "1" + widest(w, hex, 7)});
        for (QWidget *w : row(TForm1::NumberColumn))
            texts.append({w, "50"});
        for (QWidget *w : row(TForm1::IdentifierColumn))
            texts.append({w, widest(w, hex, 8)});
        for (QWidget *w : row(TForm1::RtrColumn) + row(TForm1::LengthColumn))
            texts.append({w, widest(w, hex, 2)});
        for (QWidget *w : row(TForm1::DataColumn)) {
            const QString pair = widest(w, hex, 2);
            texts.append({w, QStringList(8, pair).join(u' ')});
        }
        for (int k = 1; k <= launch::Rows; ++k)
            texts.append({form->rowPeriod(k), "1000"});

        QStringList misfits;
        for (const auto &[control, text] : texts) {
            const QFontMetrics metrics(control->font());
            const QSize room = textRoom(control);
            const QSize needed(metrics.horizontalAdvance(text), metrics.height());
            if (needed.width() > room.width() || needed.height() > room.height())
                misfits << QStringLiteral("%1 \"%2\": %3x%4 in %5x%6")
                               .arg(control->objectName(), text)
                               .arg(needed.width())
                               .arg(needed.height())
                               .arg(room.width())
                               .arg(room.height());
        }
        QVERIFY2(misfits.isEmpty(), qPrintable("\n" + misfits.join(u'\n')));

        // The six columns share one line height, so that a row reads across.
        for (QPlainTextEdit *column :
             {form->Memo3, form->Memo4, form->Memo5, form->Memo1, form->Memo6})
            QCOMPARE(column->fontMetrics().lineSpacing(), form->Memo2->fontMetrics().lineSpacing());
    }

    void pasteObeysTheFilters()
    {
        form->show();
        auto *identifier = form->rowEdit(TForm1::IdentifierColumn, 1);
        identifier->setFocus();
        identifier->insert(QStringLiteral("1a3")); // what a paste does
        QCOMPARE(identifier->text(), QString());
        identifier->insert(QStringLiteral("1A3"));
        QCOMPARE(identifier->text(), QStringLiteral("1A3"));
        auto *data = form->rowEdit(TForm1::DataColumn, 1);
        data->insert(QStringLiteral("11 ff"));
        QCOMPARE(data->text(), QString());
    }

    void bitRateSelectorSteps()
    {
        form->show();
        auto *spin = form->SpinEdit1;
        spin->setValue(250);
        form->Button8->setEnabled(false);
        const QStringList expected{"500", "1000", "500", "250"};
        const QList<int> steps{1, 1, -1, -1};
        for (int i = 0; i < steps.size(); ++i) {
            form->Button8->setEnabled(false);
            spin->stepBy(steps[i]);
            QCOMPARE(spin->text(), expected[i]);
            QVERIFY(form->Button8->isEnabled());
        }
        QTest::keyClicks(spin, QStringLiteral("7"));
        QCOMPARE(spin->text(), QStringLiteral("250"));
    }
};

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
