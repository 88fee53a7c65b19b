#include "Unit1.h"
#include "captureview.h"

#include "appearance.h"
#include "changemarks.h"
#include "link/wait.h"
#include "text/readings.h"

#include <QApplication>
#include <QScreen>

namespace {

constexpr int ClientWidth = 1225;
constexpr int ClientHeight = 579;

const QString MaskHeading =
    QStringLiteral("Mask ID       HEX                         DEC                HEX accepted");
const QString CaptureHeading = QStringLiteral(
    "№           ID Frame       RTR  Length              DATA Frame                   Prd. mS");
const QString LaunchHeading = QStringLiteral(
    "№                 ID              RTR Lenght              DATA Bytes                Prd. mS");

// The places are in pixels, so the fonts are sized in pixels too and chosen so
// that every fixed text fits its place whole. The window uses DejaVu Sans,
// semi-condensed; where a text has less room (the check boxes, the status line,
// the spin edits, the data column and the log memo, whose frame lines then take
// one line each) the same family is narrowed further, and the capture columns
// use DejaVu Sans Mono (narrowed in the data column). Every line of the capture view is 13 pixels
// high, so the columns and the log memo show the same rows side by side. Without these families the
// toolkit's nearest fonts stand in.
QFont pixelFont(const QString &family, int pixels, int stretch)
{
    QFont font(family);
    font.setPixelSize(pixels);
    font.setStretch(stretch);
    return font;
}

QFont windowFont()
{
    return pixelFont(QStringLiteral("DejaVu Sans"), 11, QFont::SemiCondensed);
}

QFont narrowFont(int pixels = 11)
{
    return pixelFont(QStringLiteral("DejaVu Sans"), pixels, 70);
}

QFont columnFont()
{
    QFont font = pixelFont(QStringLiteral("DejaVu Sans Mono"), 11, QFont::AnyStretch);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

// The data column: every hex digit equally wide, so the bytes of successive
// lines stand in columns, and narrowed so that eight bytes fit.
QFont dataFont()
{
    QFont font = columnFont();
    font.setStretch(74);
    return font;
}

template <typename T> T *place(QWidget *parent, const char *name, int x, int y, int w, int h)
{
    auto *control = new T(parent);
    control->setObjectName(QLatin1String(name));
    control->setGeometry(x, y, w, h);
    return control;
}

QPushButton *button(QWidget *parent, const char *name, int x, int y, int w, const char *caption)
{
    auto *b = place<QPushButton>(parent, name, x, y, w, 25);
    b->setText(QLatin1String(caption));
    b->setAutoDefault(false);
    return b;
}

QLabel *label(QWidget *parent, const char *name, int x, int y, int w, int h, const QString &text)
{
    auto *l = place<QLabel>(parent, name, x, y, w, h);
    l->setText(text);
    l->setTextFormat(Qt::PlainText);
    return l;
}

app::TEdit *edit(QWidget *parent, const char *name, int x, int y, int w, const QString &text)
{
    auto *e = place<app::TEdit>(parent, name, x, y, w, 23);
    e->setText(text);
    return e;
}

QCheckBox *checkBox(QWidget *parent, const char *name, int x, int y, int w, const char *caption)
{
    auto *c = place<QCheckBox>(parent, name, x, y, w, 19);
    c->setText(QLatin1String(caption));
    c->setFont(narrowFont());
    return c;
}

QTimer *timer(QObject *parent, const char *name, int interval, bool active)
{
    auto *t = new QTimer(parent);
    t->setObjectName(QLatin1String(name));
    t->setInterval(interval);
    if (active)
        t->start();
    return t;
}

} // namespace

TForm1::TForm1(adapter::PortProvider &ports, app::Operator &op, QWidget *parent)
    : QWidget(parent), m_ports(ports), m_op(op)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("CAN Brevix V1.05"));
    setFixedSize(ClientWidth, ClientHeight);
    setFont(windowFont());
    // A window made after an earlier one ended (tests do this) may talk to the adapter again.
    adapter::Wait::allow();
    m_session = new session::Session(ports, this);
    buildControls();
    describeControls();
    connectHandlers();
    connectPortActions();
    FormCreate(this);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TForm1::buildControls()
{
    // Connection and bit rate.
    Edit1 = edit(this, "Edit1", 24, 8, 67, QString());
    Edit1->setReadOnly(true);
    Button1 = button(this, "Button1", 96, 8, 66, "Connect");
    ListBox1 = place<QListWidget>(this, "ListBox1", 128, 32, 16, 24);
    ListBox1->hide();
    SpinEdit1 = place<app::TSpinEdit>(this, "SpinEdit1", 176, 8, 50, 23);
    SpinEdit1->setRange(250, 1000);
    SpinEdit1->setSingleStep(500);
    SpinEdit1->setValue(500);
    SpinEdit1->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    SpinEdit1->setFont(narrowFont());
    // Values come only from the arrows or from the adapter's answer.
    SpinEdit1->findChild<QLineEdit *>()->setReadOnly(true);
    Button8 = button(this, "Button8", 232, 8, 64, "CAN BR");
    Button2 = button(this, "Button2", 304, 8, 72, "CAN Search");
    Button3 = button(this, "Button3", 384, 8, 75, "Stop Search");
    Button4 = button(this, "Button4", 480, 8, 136, "Save File");
    Button5 = button(this, "Button5", 624, 8, 136, "Open File");
    Button6 = button(this, "Button6", 816, 8, 118, "CAN Launch");
    Button7 = button(this, "Button7", 944, 8, 120, "Stop CAN");
    Button9 = button(this, "Button9", 1074, 8, 123, "Return Data");
    // Recording and launch sets, in the room the fixed layout leaves.
    Button10 = button(this, "Button10", 764, 8, 48, "Record");
    Button10->setCheckable(true);
    Button10->setFont(narrowFont());
    Button11 = button(this, "Button11", 1114, 40, 106, "Save Launch Set");
    Button12 = button(this, "Button12", 1114, 64, 106, "Open Launch Set");
    for (QPushButton *b : {Button11, Button12}) {
        b->resize(b->width(), 22);
        b->setFont(narrowFont());
    }

    // Capture filter and options.
    Label7 = label(this, "Label7", 25, 40, 303, 15, MaskHeading);
    Label5 = label(this, "Label5", 25, 64, 35, 15, QStringLiteral("Min ID"));
    Edit6 = edit(this, "Edit6", 67, 56, 69, QStringLiteral("1"));
    Edit6->setMaxLength(8);
    Edit2 = edit(this, "Edit2", 144, 56, 104, QString());
    Edit2->setReadOnly(true);
    Edit2->setDigitsOnly(true);
    Edit2->setMaxLength(9);
    Edit3 = edit(this, "Edit3", 256, 56, 69, QString());
    Edit3->setReadOnly(true);
    Label11 = label(this, "Label11", 352, 40, 303, 15, MaskHeading);
    Label6 = label(this, "Label6", 352, 64, 36, 15, QStringLiteral("Max ID"));
    Edit7 = edit(this, "Edit7", 400, 56, 69, QStringLiteral("7FF"));
    Edit7->setMaxLength(8);
    Edit4 = edit(this, "Edit4", 472, 56, 104, QString());
    Edit4->setDigitsOnly(true);
    Edit4->setMaxLength(9);
    Edit5 = edit(this, "Edit5", 584, 56, 69, QString());
    Edit5->setReadOnly(true);
    Edit5->setMaxLength(8);
    CheckBox3 = checkBox(this, "CheckBox3", 664, 40, 122, "29 Bit ID (Extended)");
    CheckBox1 = checkBox(this, "CheckBox1", 664, 60, 143, "Finding missing frames");
    CheckBox4 = checkBox(this, "CheckBox4", 826, 40, 102, "Save Input Data");
    CheckBox2 = checkBox(this, "CheckBox2", 826, 60, 102, "Listening Mode");
    CheckBox2->setChecked(true);
    Label9 = label(this, "Label9", 1008, 48, 101, 20, QStringLiteral("CAN Launched!"));
    Label9->setFont(narrowFont(15));
    app::showAsWarning(Label9);
    ListBox2 = place<QListWidget>(this, "ListBox2", 1216, 40, 0, 32);

    // Capture view and status line.
    Label8 = label(this, "Label8", 32, 88, 385, 15, CaptureHeading);
    captureView = new app::CaptureView(this, {columnFont(), dataFont(), narrowFont()});
    using Column = app::CaptureView::Column;
    Memo1 = captureView->memo(Column::Data);
    Memo2 = captureView->memo(Column::Number);
    Memo3 = captureView->memo(Column::Identifier);
    Memo4 = captureView->memo(Column::Rtr);
    Memo5 = captureView->memo(Column::Length);
    Memo6 = captureView->memo(Column::Period);
    Memo7 = captureView->memo(Column::Log);
    changeMarks = captureView->marks();
    Label3 = label(this, "Label3", 429, 88, 27, 15, QString());
    Label1 = label(this, "Label1", 464, 88, 76, 17, QString());
    Label12 = label(this, "Label12", 545, 88, 263, 15, QString());
    Label4 = label(this, "Label4", 544, 88, 135, 24, QString());
    app::showAsWarning(Label4);
    Label2 = label(this, "Label2", 686, 88, 121, 15, QString());
    app::showAsWarning(Label2);
    for (QLabel *status : {Label3, Label1, Label4, Label2, Label12})
        status->setFont(narrowFont());
    // The recording's line shares its row with the (then empty) overload warning.
    Label12->raise();

    // Launch table: ten rows, 48 pixels apart; only row 1 is shown at start.
    Label10 = label(this, "Label10", 824, 90, 371, 15, LaunchHeading);
    for (int k = 1; k <= launch::Rows; ++k) {
        const int top = 112 + 48 * (k - 1);
        const auto name = [](int n) { return QStringLiteral("Edit%1").arg(n).toLatin1(); };
        LaunchRow &row = launchRow(k);
        row.number = edit(this, name(NumberColumn + k).constData(), 824, top, k <= 4 ? 32 : 35,
                          QStringLiteral("0"));
        row.number->setDigitsOnly(true);
        row.identifier =
            edit(this, name(IdentifierColumn + k).constData(), 856, top, 80, QString());
        row.rtr = edit(this, name(RtrColumn + k).constData(), 936, top, 32, QString());
        row.rtr->setMaxLength(2);
        if (k > 1)
            row.rtr->setDigitsOnly(true);
        row.length = edit(this, name(LengthColumn + k).constData(), 968, top, 32, QString());
        row.length->setMaxLength(2);
        row.length->setDigitsOnly(true);
        row.data = edit(this, name(DataColumn + k).constData(), 1000, top, 152, QString());
        row.period = place<app::TSpinEdit>(
            this, QStringLiteral("SpinEditEx%1").arg(k).toLatin1().constData(), 1152, top, 47, 23);
        row.period->setRange(10, 1000);
        row.period->setSingleStep(10);
        row.period->setValue(10);
        row.period->setFont(narrowFont());
        setRowVisible(k, k == 1);
    }

    buildDbcActions();
    buildFindWindows();
    buildPlaybackActions();

    Timer1 = timer(this, "Timer1", 1000, false);
    Timer2 = timer(this, "Timer2", 100, true);
    Timer3 = timer(this, "Timer3", 50, false);
    Timer4 = timer(this, "Timer4", 50, false);
}

TForm1::~TForm1()
{
    // The controls outlive this destructor (QWidget deletes them next), and a
    // focused box still signals as it goes (a period box's editingFinished):
    // nothing of theirs may reach the handlers of a window that is gone.
    for (QObject *child : findChildren<QObject *>())
        disconnect(child, nullptr, this, nullptr);
    // Nor may their key filters, which the focus leaving a box asks through
    // its validator: the window leaves the screen while it is still whole.
    hide();
    // Actions still queued go with the window, and so does their busy cursor;
    // one that waits for the adapter ends here and closes its port.
    endExchanges();
    // Nothing of this window is left to stop; another window may use the port.
    adapter::Wait::allow();
}

template <typename Handler> void TForm1::guarded(Handler &&handler)
{
    try {
        handler();
    } catch (const std::exception &e) {
        reportError(QString::fromStdString(e.what()));
    }
}

void TForm1::runGuarded(const std::function<void()> &action)
{
    guarded(action);
}

void TForm1::reportError(const QString &text)
{
    // One report at a time; one that comes meanwhile is shown when it closes,
    // in order, so that every failure reaches the operator once.
    if (m_reportOpen) {
        m_pendingReports.append(text);
        return;
    }
    m_reportOpen = true;
    m_actions->hold();
    QString next = text;
    bool goOn = true;
    for (;;) {
        goOn = m_op.errorReport(next);
        if (!goOn || m_pendingReports.isEmpty())
            break;
        next = m_pendingReports.takeFirst();
    }
    m_pendingReports.clear();
    m_reportOpen = false;
    if (!goOn) {
        endExchanges();
        QCoreApplication::exit(1);
    }
    // Actions that waited behind the report take their turns.
    m_actions->release();
}

template <typename Sender, typename Signal>
void TForm1::on(Sender *sender, Signal signal, void (TForm1::*handler)(QObject *))
{
    connect(sender, signal, this,
            [this, sender, handler] { guarded([&] { (this->*handler)(sender); }); });
}

void TForm1::connectHandlers()
{
    // The buttons, check boxes and timers that need the port: connectPortActions().
    on(Button4, &QPushButton::clicked, &TForm1::Button4Click);
    on(Button5, &QPushButton::clicked, &TForm1::Button5Click);
    on(Button10, &QPushButton::clicked, &TForm1::Button10Click);
    on(Button11, &QPushButton::clicked, &TForm1::Button11Click);
    on(Button12, &QPushButton::clicked, &TForm1::Button12Click);

    on(Edit6, &QLineEdit::textChanged, &TForm1::Edit6Change);
    on(Edit7, &QLineEdit::textChanged, &TForm1::Edit7Change);
    on(Edit2, &QLineEdit::textChanged, &TForm1::Edit2Change);
    on(Edit4, &QLineEdit::textChanged, &TForm1::Edit4Change);
    on(rowEdit(DataColumn, 9), &QLineEdit::textChanged, &TForm1::Edit56Change);
    on(CheckBox1, &QCheckBox::toggled, &TForm1::CheckBox1Change);
    on(SpinEdit1, &QSpinBox::textChanged, &TForm1::SpinEdit1Change);
    on(Memo6, &QPlainTextEdit::textChanged, &TForm1::Memo6Change);
    on(Memo7, &QPlainTextEdit::textChanged, &TForm1::Memo7Change);

    on(Timer1, &QTimer::timeout, &TForm1::Timer1Timer);
    on(Timer2, &QTimer::timeout, &TForm1::Timer2Timer);

    const auto keys = [this](auto *control, auto filter) {
        control->setKeyPress(
            [this, control, filter](QChar &key) { guarded([&] { filter(control, key); }); });
    };
    keys(Edit6, [this](QObject *s, QChar &key) { Edit6KeyPress(s, key); });
    keys(Edit7, [this](QObject *s, QChar &key) { Edit7KeyPress(s, key); });
    keys(SpinEdit1, [this](QObject *s, QChar &key) { SpinEdit1KeyPress(s, key); });
    keys(launchRow(1).rtr, [this](QObject *s, QChar &key) { Edit28KeyPress(s, key); });
    for (int k = 1; k <= launch::Rows; ++k) {
        const LaunchRow &row = launchRow(k);
        keys(row.number, [this, k](QObject *, QChar &key) { NumberKeyPress(k, key); });
        keys(row.identifier, [this, k](QObject *, QChar &key) { IdentifierKeyPress(k, key); });
        keys(row.data, [this, k](QObject *, QChar &key) { DataKeyPress(k, key); });
        connect(row.period, &QSpinBox::editingFinished, this, [this, k] { snapPeriod(k); });
    }
}

QWidget *TForm1::rowEditor(int column, int k) const
{
    const LaunchRow &row = launchRow(k);
    switch (column) {
    case NumberColumn:
        return row.number;
    case IdentifierColumn:
        return row.identifier;
    case RtrColumn:
        return row.rtr;
    case LengthColumn:
        return row.length;
    case DataColumn:
        return row.data;
    }
    return nullptr;
}

app::TEdit *TForm1::rowEdit(int column, int k) const
{
    return static_cast<app::TEdit *>(rowEditor(column, k));
}

app::TSpinEdit *TForm1::rowPeriod(int k) const
{
    return launchRow(k).period;
}

void TForm1::setRowVisible(int k, bool visible)
{
    for (QWidget *editor : launchRow(k).editors())
        editor->setVisible(visible);
}

launch::RowTexts LaunchRow::texts() const
{
    return {number->text(), identifier->text(), rtr->text(),
            length->text(), data->text(),       period->text()};
}

void LaunchRow::setTexts(const launch::RowTexts &texts)
{
    number->setText(texts.number);
    identifier->setText(texts.identifier);
    rtr->setText(texts.rtr);
    length->setText(texts.length);
    data->setText(texts.data);
    period->setValue(texts.period.toInt());
}

QString TForm1::searchClockText() const
{
    return QStringLiteral("%1 Min. %2 Sec.")
        .arg(m_session->searchMinutes())
        .arg(m_session->searchSeconds());
}

void TForm1::FormCreate(QObject *)
{
    Label9->hide();
    Label1->setText(searchClockText());
    Label3->setText(QStringLiteral("Time"));
    Button8->setEnabled(false);
    Label4->clear();
    Label2->clear();
    // The initial filter comes from the Min ID and Max ID boxes through their
    // change handlers; a box that does not read as a number changes nothing.
    Edit6Change(Edit6);
    Edit7Change(Edit7);
}
