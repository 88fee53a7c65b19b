// The changed bytes and the mark drawn under the capture view's text: which bytes, what pixels.
//
// Which bytes of which lines of the data column and the log memo are marked, as the memos
// draw them, for sequences of blocks on an injected clock; and their pixels.

#include "fakeports.h"
#include "recordingoperator.h"
#include "runtoend.h"
#include "text/logfile.h"
#include "window/Unit1.h"
#include "window/appearance.h"
#include "window/bytechangesview.h"
#include "window/changemarks.h"

#include "palettes.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <memory>

namespace {

// A block as text: records separated by spaces, each "[x]ID[r]:DATA[#COUNT]"; x: 29-bit
// layout, r: RTR byte 1, DATA hex pairs or "*" for a length of 9, COUNT the frame count
// (by default one more with every block, so the frame is always received again).
void putBlock(TForm1 &form, const QString &block, int blockNumber)
{
    const QStringList records = block.split(u' ', Qt::SkipEmptyParts);
    const bool extended = records.front().startsWith(u'x');
    form.CheckBox3->setChecked(extended);
    const int size = extended ? 16 : 14;
    capture::CaptureBuffer buffer{};
    buffer[0] = 0xFF;
    for (int k = 0; k < records.size(); ++k) {
        QString text = records.at(k);
        if (extended)
            text.remove(0, 1);
        int count = blockNumber;
        if (const qsizetype hash = text.indexOf(u'#'); hash >= 0) {
            count = text.mid(hash + 1).toInt();
            text.truncate(hash);
        }
        const QString id = text.section(u':', 0, 0);
        const QString data = text.section(u':', 1);
        const bool remote = id.endsWith(u'r');
        const quint32 identifier = QStringView(id).chopped(remote ? 1 : 0).toUInt(nullptr, 16);
        quint8 *r = buffer.data() + 2 + size * k;
        int at = 0;
        if (extended) {
            r[at++] = quint8(identifier >> 24);
            r[at++] = quint8(identifier >> 16);
        }
        r[at++] = quint8(identifier >> 8);
        r[at++] = quint8(identifier);
        r[at++] = remote ? 1 : 0;
        const QByteArray bytes = QByteArray::fromHex(data.toLatin1());
        r[at++] = data == u'*' ? 9 : quint8(bytes.size());
        std::copy(bytes.cbegin(), bytes.cend(), r + at);
        r[size - 2] = quint8(count >> 8);
        r[size - 1] = quint8(count);
    }
    // The session takes the poll and the window shows it.
    form.session().takePoll(form.session().now(), buffer, size * int(records.size()));
}

struct Mark
{
    int record;
    int byte;
    QChar kind; // H: just changed, h: fading, -: not highlighted
    bool differs;
    quint8 notch = 0;
    bool operator==(const Mark &) const = default;
};

QString describe(QList<Mark> marks)
{
    std::sort(marks.begin(), marks.end(), [](const Mark &a, const Mark &b) {
        return std::pair(a.record, a.byte) < std::pair(b.record, b.byte);
    });
    QStringList parts;
    for (const Mark &m : marks)
        parts << QStringLiteral("%1.%2%3%4%5")
                     .arg(m.record)
                     .arg(m.byte)
                     .arg(m.kind == u'-' ? QString() : QString(m.kind))
                     .arg(m.differs ? QStringLiteral("m") : QString())
                     .arg(m.notch ? QStringLiteral("n%1").arg(m.notch, 2, 16, QChar(u'0'))
                                  : QString());
    return parts.join(u' ');
}

Mark markOf(const app::ChangeMarks::Marking &m, int record, int column, const QColor &full)
{
    QChar kind = u'-';
    if (m.background.isValid())
        kind = m.background == full ? u'H' : u'h';
    // The second marking does not rest on colour: a frame around the byte.
    return {record, column / 4, kind, m.boxed, m.notch};
}

// The marks of the data column, by record and byte.
QList<Mark> dataMarks(const TForm1 &form)
{
    const QColor full = app::ChangeMarks::highlightColour(form.Memo1->palette());
    QList<Mark> marks;
    for (const auto &m : form.changeMarks->markings(form.Memo1)) {
        if (m.column % 4 != 0)
            return {{-1, -1, u'?', false}};
        marks << markOf(m, m.line, m.column, full);
    }
    return marks;
}

// The marks of the log memo's frame lines, by the record number each line
// names and the byte within its data text (which ends eight spaces before
// the period), read against the data column's line of that record.
QList<Mark> logMarks(const TForm1 &form)
{
    const QColor full = app::ChangeMarks::highlightColour(form.Memo7->palette());
    const QStringList data = app::memoLines(form.Memo1);
    QList<Mark> marks;
    for (const auto &m : form.changeMarks->markings(form.Memo7)) {
        const QString line = form.Memo7->document()->findBlockByNumber(m.line).text();
        const int record = line.section(u' ', 1, 1).toInt() - 1;
        const QString period = line.section(u' ', -1);
        const int dataStart = int(line.size() - 8 - period.size() - data.value(record).size());
        const int column = m.column - dataStart;
        if (column % 4 != 0)
            return {{-1, -1, u'?', false}};
        marks << markOf(m, record, column, full);
    }
    return marks;
}

} // namespace

class TestChangeMarks : public QObject
{
    Q_OBJECT

    FakePorts ports;
    RecordingOperator op;
    std::unique_ptr<TForm1> form;
    qint64 now = 0;

    // Runs the steps: blocks (as putBlock reads them), "+MS" (the clock goes on),
    // "mark", "clear", "search" (a new search), "mode" (the identifier mode switched
    // there and back), "missing" ("Finding missing frames" checked), "edit" (the
    // operator types into the log memo), "off-h"/"off-m" (highlight or mark
    // switched off), "notch" (the notch marking switched on). Returns whether the log
    // memo was edited.
    bool run(const QStringList &steps)
    {
        bool edited = false;
        int blocks = 0;
        for (const QString &step : steps) {
            if (step.startsWith(u'+')) {
                now += step.mid(1).toInt();
            } else if (step == u"mark") {
                form->changeMarks->markAction()->trigger();
            } else if (step == u"clear") {
                form->changeMarks->clearMarkAction()->trigger();
            } else if (step == u"search") {
                // The start command goes nowhere here; what counts is what the
                // button does to the view before it is sent.
                try {
                    runToEnd(form->Button2Click(form->Button2));
                } catch (const std::exception &) {
                }
            } else if (step == u"mode") {
                form->CheckBox3->setChecked(!form->CheckBox3->isChecked());
                form->CheckBox3->setChecked(!form->CheckBox3->isChecked());
            } else if (step == u"missing") {
                form->CheckBox1->setChecked(true);
            } else if (step == u"edit") {
                form->Memo7->moveCursor(QTextCursor::End);
                form->Memo7->insertPlainText(QStringLiteral("\nnote"));
                edited = true;
            } else if (step == u"off-h") {
                form->changeMarks->highlightAction()->setChecked(false);
            } else if (step == u"off-m") {
                form->changeMarks->differencesAction()->setChecked(false);
            } else if (step == u"notch") {
                form->changeMarks->notchAction()->setChecked(true);
            } else {
                putBlock(*form, step, ++blocks);
            }
            QCoreApplication::processEvents();
        }
        form->changeMarks->refresh();
        return edited;
    }

private slots:
    void init()
    {
        ports = FakePorts();
        op = RecordingOperator();
        now = 0;
        form = std::make_unique<TForm1>(ports, op);
        form->changeMarks->changes().setClock([this] { return now; });
        form->session().setClock([this] { return 1'765'000'000'000'000 + now * 1000; });
    }

    void marks_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("expected"); // record.byte, H/h highlight, m differs

        const QStringList once{"100:AABB", "+50", "100:AACC"};
        QTest::newRow("first sighting") << QStringList{"100:AABB 200:11"} << "";
        QTest::newRow("unchanged") << QStringList{"100:AABB", "+50", "100:AABB"} << "";
        QTest::newRow("changed once") << once << "0.1H";
        QTest::newRow("changed once, fading") << once + QStringList{"+1000"} << "0.1h";
        QTest::newRow("changed once, faded")
            << once + QStringList{"+1000", "100:AACC", "+1000", "100:AACC"} << "";
        QStringList everyPoll;
        for (int i = 0; i < 60; ++i)
            everyPoll << "+50" << QStringLiteral("100:%1 200:22").arg(i % 256, 2, 16, QChar(u'0'));
        QTest::newRow("every poll") << everyPoll << "0.0H";
        QTest::newRow("every poll, then stopping")
            << everyPoll + QStringList{"+1950", "100:3B 200:22"} << "0.0h";
        QTest::newRow("every poll, stopped")
            << everyPoll + QStringList{"+2000", "100:3B 200:22"} << "";
        QTest::newRow("longer") << QStringList{"100:11", "+50", "100:1122"} << "0.1H";
        QTest::newRow("shorter") << QStringList{"100:1122", "+50", "100:11"} << "";
        QTest::newRow("frame appears") << QStringList{"100:11", "+50", "100:11 200:22"} << "";
        QTest::newRow("frame leaves and comes back changed")
            << QStringList{"100:11 200:22", "+50", "100:11", "+50", "100:11 200:23"} << "1.0H";
        QTest::newRow("frame leaves and comes back the same")
            << QStringList{"100:11 200:22", "+50", "100:11", "+50", "100:11 200:22"} << "";
        QTest::newRow("data and remote form apart")
            << QStringList{"100:11 100r:22", "+50", "100:11 100r:23"} << "1.0H";
        QTest::newRow("29-bit layout")
            << QStringList{"x1ABCDEF0:11", "+50", "x1ABCDEF0:12"} << "0.0H";
        QTest::newRow("layouts apart") << QStringList{"100:11", "+50", "x100:12"} << "";
        QTest::newRow("length 9 between")
            << QStringList{"100:11 200:* 300:22", "+50", "100:12 200:* 300:23"} << "0.0H 2.0H";
        QTest::newRow("missing frames only: lines of unchanged counts")
            << QStringList{"missing", "100:11#1 200:22#1 300:33#1", "+50",
                           "100:12#2 200:23#1 300:34#1"}
            << "0.0H 1.0H 2.0H";

        const QStringList marked{"100:1122 200:33", "mark", "+50", "100:1144 200:33"};
        QTest::newRow("mark: byte differs") << marked << "0.1Hm";
        QTest::newRow("mark: stays after the fade")
            << marked + QStringList{"+2000", "100:1144 200:33"} << "0.1m";
        QTest::newRow("mark: byte back to the marked value")
            << marked + QStringList{"+2000", "100:1122 200:33"} << "0.1H";
        QTest::newRow("mark: frame absent at the mark")
            << QStringList{"100:11", "mark", "+3000", "100:11 200:2233"} << "1.0m 1.1m";
        QTest::newRow("mark: longer than marked")
            << QStringList{"100:11", "mark", "+3000", "100:1100"} << "0.1Hm";
        QTest::newRow("mark: kept by a new search")
            << marked + QStringList{"search", "+50", "100:1144 200:33"} << "0.1m";
        QTest::newRow("mark: cleared") << marked + QStringList{"clear"} << "0.1H";
        QTest::newRow("mark: cleared by a mode switch") << marked + QStringList{"mode"} << "0.1H";
        QTest::newRow("highlight off") << marked + QStringList{"off-h"} << "0.1m";
        QTest::newRow("mark off") << marked + QStringList{"off-m"} << "0.1H";
        QTest::newRow("both off") << marked + QStringList{"off-h", "off-m"} << "";
        QTest::newRow("new search: nothing compared across it")
            << QStringList{"100:11", "search", "+50", "100:12"} << "";
        QTest::newRow("log memo edited: its marks go")
            << QStringList{"100:11", "+50", "100:12", "edit"} << "0.0H";

        // The notch (10 s by default): 12 s of a counter in byte 0 beside a quiet byte 1, and
        // a frame that is there all along; then the mark.
        QStringList quiet;
        for (int i = 0; i < 24; ++i)
            quiet << "+500" << QStringLiteral("100:%1").arg(i, 2, 16, QChar(u'0')) + "00 300:55";
        const QStringList before = quiet.mid(0, 47) + QStringList{"100:1700 300:55"};
        const QStringList noMarks{"off-h", "off-m"};
        QTest::newRow("notch: the bit a switch moved")
            << before + QStringList{"mark", "notch", "+500", "100:1804 300:55"} << "0.0H 0.1Hn04";
        QTest::newRow("notch: only the notch's marking")
            << before + noMarks + QStringList{"mark", "notch", "+500", "100:1805 300:55"}
            << "0.1n05";
        QTest::newRow("notch: stays while the bit holds")
            << before + noMarks + QStringList{"mark",  "notch",          "+500", "100:1804 300:55",
                                              "+5000", "100:1904 300:55"}
            << "0.1n04";
        QTest::newRow("notch: a frame first seen after the mark")
            << before + noMarks + QStringList{"mark", "notch", "+500", "100:1800 300:55 200:0102"}
            << "2.0nff 2.1nff";
        QTest::newRow("notch: a bit that moved within the window before the mark")
            << quiet.mid(0, 40) + QStringList{"100:1301 300:55", "+500", "100:1400 300:55"} +
                   noMarks + QStringList{"mark", "notch", "+500", "100:1501 300:55"}
            << "";
        QTest::newRow("notch: off")
            << before + noMarks + QStringList{"mark", "+500", "100:1804 300:55"} << "";
        QTest::newRow("notch: needs a mark")
            << before + noMarks + QStringList{"notch", "+500", "100:1804 300:55"} << "";
        QTest::newRow("notch: cleared with the mark")
            << before + noMarks + QStringList{"mark", "notch", "+500", "100:1804 300:55", "clear"}
            << "";
        // The mark outlives a new search, and so does the notch on it: what differs from the
        // mark's data is framed with the bits that moved.
        QTest::newRow("notch: kept by a new search, as the mark")
            << before + noMarks +
                   QStringList{"mark", "notch",           "+500", "100:1804 300:55", "search",
                               "+500", "100:1804 300:55", "+500", "100:1806 300:55"}
            << "0.0n0f 0.1n06";
    }

    void marks()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, expected);
        const bool edited = run(steps);
        QCOMPARE(describe(dataMarks(*form)), expected);

        // The frame lines carry the same marks as the data column, line by line.
        QList<Mark> expectedLog;
        if (!edited) {
            const QStringList lines = app::memoLines(form->Memo7);
            for (const Mark &m : dataMarks(*form)) {
                const QString prefix = QStringLiteral("N %1 ").arg(m.record + 1);
                if (std::any_of(lines.cbegin(), lines.cend(),
                                [&](const QString &l) { return l.startsWith(prefix); }))
                    expectedLog << m;
            }
        }
        QCOMPARE(describe(logMarks(*form)), describe(expectedLog));
    }

    void missingFramesLeaveOutLines()
    {
        // The filter keeps the lines of records 2 and 3 only; they carry their own marks.
        run({"missing", "100:11#1 200:22#1 300:33#1", "+50", "100:12#2 200:23#1 300:34#1"});
        QCOMPARE(app::memoLines(form->Memo7).size(), 2);
        QCOMPARE(describe(logMarks(*form)), QStringLiteral("1.0H 2.0H"));
    }

    void markingsArePainted()
    {
        // Byte 1 of record 0 changed and differs from the mark; byte 0 and record 1 did not.
        run({"100:1122 200:33", "mark", "+50", "100:1144 200:33"});
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const QPalette palette = form->Memo1->palette();
        const QColor full = app::ChangeMarks::highlightColour(palette);
        const QColor text = palette.color(QPalette::Text);
        const QImage image = form->Memo1->viewport()->grab().toImage();
        const auto byteBox = [&](int line, int byte) {
            QTextCursor c(form->Memo1->document()->findBlockByNumber(line));
            c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 4 * byte);
            const QRect first = form->Memo1->cursorRect(c);
            c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 2);
            return QRect(first.topLeft(),
                         QPoint(form->Memo1->cursorRect(c).left(), first.bottom()));
        };
        const auto share = [&](const QRect &box, const QColor &colour) {
            int hits = 0;
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x)
                    hits += image.pixel(x, y) == colour.rgb();
            return double(hits) / (box.width() * box.height());
        };
        const QRect changed = byteBox(0, 1);
        QVERIFY2(share(changed, full) > 0.3, qPrintable(QString::number(share(changed, full))));
        QCOMPARE(share(byteBox(0, 0), full), 0.0);
        QCOMPARE(share(byteBox(1, 0), full), 0.0);
        // A frame around it in the text's colour, inside its own line: rules above and below
        // the digits, sides a pixel outside them, and the rows next to the neighbouring lines
        // left clear, so that the frame cannot be read as one of those lines'.
        const auto rules = [&](const QRect &box) {
            QList<int> rows;
            for (int y = box.top(); y <= box.bottom(); ++y)
                if (share(QRect(box.left(), y, box.width(), 1), text) > 0.9)
                    rows << y;
            return rows;
        };
        const QList<int> frame = rules(changed);
        QCOMPARE(frame.size(), 2);
        QVERIFY2(frame.first() > changed.top() && frame.last() < changed.bottom(),
                 qPrintable(QStringLiteral("rules at %1 and %2 in the line from %3 to %4")
                                .arg(frame.first())
                                .arg(frame.last())
                                .arg(changed.top())
                                .arg(changed.bottom())));
        // (The box ends where the next character starts.)
        for (const int x : {changed.left() - 1, changed.right()})
            QVERIFY(share(QRect(QPoint(x, frame.first()), QPoint(x, frame.last())), text) > 0.9);
        const QRect around = changed.adjusted(-1, 0, 0, 0);
        for (const int y : {around.top(), around.bottom()})
            QCOMPARE(share(QRect(around.left(), y, around.width(), 1), text), 0.0);
        QCOMPARE(rules(byteBox(0, 0)), QList<int>());
    }

    void notchIsPainted()
    {
        // Bits 0 and 2 of byte 1 changed only after the mark, byte 0 counts all along: only
        // byte 1 is framed, and its tool tip names the bits.
        QStringList steps{"off-h"};
        for (int i = 0; i < 24; ++i)
            steps << "+500" << QStringLiteral("100:%1").arg(i, 2, 16, QChar(u'0')) + "00";
        run(steps + QStringList{"mark", "notch", "+500", "100:1805"});
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->Button4->setFocus();
        const QColor text = form->Memo1->palette().color(QPalette::Text);
        const QImage image = form->Memo1->viewport()->grab().toImage();
        const auto byteBox = [&](int byte) {
            QTextCursor c(form->Memo1->document()->firstBlock());
            c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 4 * byte);
            const QRect first = form->Memo1->cursorRect(c);
            c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 2);
            return QRect(first.topLeft(),
                         QPoint(form->Memo1->cursorRect(c).left() - 1, first.bottom()));
        };
        // The rows of the byte's box (one pixel wider on the left) all in the text's colour.
        const auto rules = [&](const QRect &box) {
            QList<int> rows;
            for (int y = box.top(); y <= box.bottom(); ++y) {
                bool whole = true;
                for (int x = box.left() - 1; x <= box.right(); ++x)
                    whole = whole && image.pixel(x, y) == text.rgb();
                if (whole)
                    rows << y;
            }
            return rows;
        };
        const QRect kept = byteBox(1);
        const QList<int> frame = rules(kept);
        QCOMPARE(frame.size(), 2);
        QVERIFY(frame.first() > kept.top() && frame.last() < kept.bottom());
        QCOMPARE(rules(byteBox(0)), QList<int>());

        const QPoint middle = kept.center();
        QCOMPARE(form->changeMarks->toolTipAt(form->Memo1, middle),
                 QStringLiteral("Bits changed only after the mark: 0000 0101"));
        QCOMPARE(form->changeMarks->toolTipAt(form->Memo1, byteBox(0).center()), QString());
    }

    void notchIsOneSwitchInBothPlaces()
    {
        // The Byte Changes window's check box and the capture view's action are one switch.
        QCheckBox *box = nullptr;
        for (QCheckBox *b : form->byteChangesWindow()->findChildren<QCheckBox *>())
            if (b->accessibleName() == u"Only changed after the mark")
                box = b;
        QVERIFY(box);
        QAction *notch = form->changeMarks->notchAction();
        QStringList steps;
        for (int i = 0; i < 24; ++i)
            steps << "+500" << QStringLiteral("100:%1").arg(i, 2, 16, QChar(u'0')) + "00";
        run(steps + QStringList{"mark", "+500", "100:1804"});
        QVERIFY(notch->isEnabled() && box->isEnabled());
        box->click();
        QVERIFY(notch->isChecked());
        QCOMPARE(describe(dataMarks(*form)), QStringLiteral("0.0H 0.1Hn04"));
        notch->trigger();
        QVERIFY(!box->isChecked());
        QCOMPARE(describe(dataMarks(*form)), QStringLiteral("0.0Hm 0.1Hm"));
        notch->trigger();
        QVERIFY(box->isChecked());
        form->changeMarks->clearMarkAction()->trigger();
        QVERIFY(!notch->isEnabled() && !notch->isChecked() && !box->isChecked());
    }

    // The memos repaint only what changed (the rest of a line from its first
    // changed character, the bytes whose marking changed): what the screen
    // shows after many such blocks and fading steps is what painting the
    // window whole shows.
    void screenShowsWhatAWholePaintShows()
    {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->Button4->setFocus(); // no text cursor blinking in a memo
        QStringList steps{"100:1122 200:33 300:44556677 400:", "mark"};
        for (int i = 1; i <= 24; ++i) {
            // Bytes that change every block, now and then, lengths that grow and
            // shrink, and periods (the elapsed time over the counts) that change.
            form->session().setElapsedSearchMs(137 * i);
            steps << QStringLiteral("+%1").arg(i % 3 == 0 ? 700 : 50)
                  << QStringLiteral("100:11%1 200:3%2 300:44556677%3 400:%4")
                         .arg(i, 2, 16, QChar(u'0'))
                         .arg(i / 4 % 2)
                         .arg(i % 5 == 0 ? QStringLiteral("88") : QString())
                         .arg(QStringLiteral("AB").repeated(i % 4));
            run(steps);
            steps.clear();
            QCoreApplication::processEvents();
        }
        const QImage shown = form->screen()
                                 ->grabWindow(form->winId())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        const QImage whole = form->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (QPlainTextEdit *memo : {form->Memo1, form->Memo6, form->Memo7}) {
            const QRect place = memo->geometry();
            if (shown.copy(place) != whole.copy(place)) {
                shown.save(QDir::temp().filePath(QStringLiteral("shown.png")));
                whole.save(QDir::temp().filePath(QStringLiteral("whole.png")));
                QFAIL(
                    qPrintable(memo->objectName() + QStringLiteral(" differs from a whole paint")));
            }
        }
    }

    void textUnchangedAndSavedAlike()
    {
        // Many blocks with both markings against the same last block shown once, unmarked.
        QStringList steps{"100:1122 200:33 300:", "mark"};
        for (int i = 0; i < 20; ++i)
            steps << "+50"
                  << QStringLiteral("100:11%1 200:3%2 300: 400:01")
                         .arg(i, 2, 16, QChar(u'0'))
                         .arg(i % 3);
        run(steps);
        QVERIFY(!form->changeMarks->markings(form->Memo7).isEmpty());

        FakePorts otherPorts;
        RecordingOperator otherOp;
        TForm1 plain(otherPorts, otherOp);
        plain.changeMarks->highlightAction()->setChecked(false);
        plain.changeMarks->differencesAction()->setChecked(false);
        putBlock(plain, steps.last(), 21);
        QVERIFY(plain.changeMarks->markings(plain.Memo7).isEmpty());
        for (const char *name : {"Memo1", "Memo2", "Memo3", "Memo4", "Memo5", "Memo6", "Memo7"})
            QCOMPARE(app::memoLines(form->findChild<QPlainTextEdit *>(name)),
                     app::memoLines(plain.findChild<QPlainTextEdit *>(name)));

        QTemporaryDir dir;
        const auto save = [&](TForm1 &f, RecordingOperator &o, const QString &name) {
            o.fileAnswer = dir.filePath(name);
            f.Button4Click(f.Button4);
            QFile file(dir.filePath(name));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray marked = save(*form, op, QStringLiteral("marked.txt"));
        QVERIFY(marked.contains("N 4    0400    00    01    01        0\r\n"));
        QCOMPARE(marked, save(plain, otherOp, QStringLiteral("plain.txt")));
    }

    void actionsInTheContextMenus()
    {
        const QList<QAction *> actions = form->actions();
        for (QAction *a :
             {form->changeMarks->markAction(), form->changeMarks->clearMarkAction(),
              form->changeMarks->highlightAction(), form->changeMarks->differencesAction()})
            QVERIFY(actions.contains(a));
        QCOMPARE(form->changeMarks->markAction()->shortcut(),
                 QKeySequence(QStringLiteral("Ctrl+M")));
        QVERIFY(form->changeMarks->highlightAction()->isChecked());
        QVERIFY(form->changeMarks->differencesAction()->isChecked());
        QVERIFY(!form->changeMarks->clearMarkAction()->isEnabled());
        QVERIFY(actions.contains(form->changeMarks->notchAction()));
        QCOMPARE(form->changeMarks->notchAction()->shortcut(),
                 QKeySequence(QStringLiteral("Ctrl+N")));
        QVERIFY(!form->changeMarks->notchAction()->isEnabled());
        for (QPlainTextEdit *m : {form->Memo1, form->Memo2, form->Memo3, form->Memo4, form->Memo5,
                                  form->Memo6, form->Memo7})
            QCOMPARE(m->contextMenuPolicy(), Qt::CustomContextMenu);
    }

    void highlightReadsOnLightAndDark_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::newRow("Fusion light")
            << std::unique_ptr<QStyle>(QStyleFactory::create(QStringLiteral("Fusion")))
                   ->standardPalette();
        QTest::newRow("dark") << darkPalette();
        // Grey text, where half way to the highlight reads at only 3.8:1.
        QPalette grey(Qt::white);
        grey.setColor(QPalette::Base, Qt::white);
        grey.setColor(QPalette::Text, QColor(90, 90, 90));
        grey.setColor(QPalette::Highlight, QColor(48, 140, 198));
        QTest::newRow("grey text") << grey;
    }

    void highlightReadsOnLightAndDark()
    {
        QFETCH(QPalette, palette);
        const QColor full = app::ChangeMarks::highlightColour(palette);
        // The guidelines' figure for text, written out rather than taken from the code.
        QVERIFY2(
            app::contrastRatio(palette.color(QPalette::Text), full) >= 4.5,
            qPrintable(QString::number(app::contrastRatio(palette.color(QPalette::Text), full))));
        // And it stands out from the background.
        QVERIFY(app::contrastRatio(palette.color(QPalette::Base), full) >= 1.5);
    }
};

QTEST_MAIN(TestChangeMarks)
#include "tst_changemarks.moc"
