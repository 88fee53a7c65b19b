#include "captureview.h"

#include "changemarks.h"

namespace app {

namespace {

struct Place
{
    const char *name;
    const char *heading;
    int x;
    int width;
};

// Where each memo stands, in reading order. The columns show a block's records
// line by line, side by side; the log shows its frame lines.
constexpr Place Places[CaptureView::Count] = {
    {"Memo2", "№", 28, 32},       {"Memo3", "ID Frame", 56, 90},     {"Memo4", "RTR", 144, 30},
    {"Memo5", "Length", 176, 32}, {"Memo1", "DATA Frame", 208, 160}, {"Memo6", "Prd. mS", 368, 64},
    {"Memo7", "Log", 456, 352},
};

} // namespace

QString CaptureView::heading(Column column)
{
    return QString::fromUtf8(Places[column].heading);
}

CaptureView::CaptureView(QWidget *window, const Fonts &fonts) : QObject(window)
{
    setObjectName(QStringLiteral("captureView"));
    for (int c = 0; c < Count; ++c) {
        const Place &p = Places[c];
        auto *m = new TMemo(window);
        m->setObjectName(QLatin1String(p.name));
        m->setGeometry(p.x, 104, p.width, c == Log ? 464 : 465);
        m->setReadOnly(c != Log);
        m->setLineWrapMode(QPlainTextEdit::NoWrap);
        QFont font = c == Data ? fonts.data : c == Log ? fonts.log : fonts.columns;
        // The capture view rewrites dozens of lines 20 times a second: Latin text
        // (hex digits, the frame lines) is laid out without the font's shaping
        // rules, which it does not need; scripts that need them still get them.
        font.setStyleStrategy(QFont::PreferNoShaping);
        m->setFont(font);
        m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m->setVerticalScrollBarPolicy(c == Log ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        m_memos[c] = m;
    }
    TMemo *log = m_memos[Log];
    log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Breaking anywhere keeps a long line without spaces from taking the
    // quadratic path of breaking at word boundaries (a 1 MB line: minutes).
    log->setWordWrapMode(QTextOption::WrapAnywhere);
    // A row of the columns always reads across.
    scrollTogether({m_memos[Number], m_memos[Identifier], m_memos[Rtr], m_memos[Length],
                    m_memos[Data], m_memos[Period]});
    m_marks = new ChangeMarks(window, {m_memos.begin(), m_memos.end()}, m_memos[Data], log);
}

void CaptureView::showBlock(const capture::CaptureView &view)
{
    // The operator stays where they were in every memo, as far as the new
    // lines reach.
    std::array<MemoPlace, Count> places;
    for (int c = 0; c < Count; ++c)
        places[c] = memoPlace(m_memos[c]);
    const QStringList *lines[Count] = {&view.numbers,   &view.identifiers, &view.rtrs,
                                       &view.lengths,   &view.data,        &view.periods,
                                       &view.frameLines};
    for (int c = 0; c < Count; ++c)
        updateMemoLines(m_memos[c], *lines[c]);
    // Lines rewritten in place mostly leave the memo where it was.
    for (int c = 0; c < Count; ++c) {
        if (memoPlace(m_memos[c]) != places[c])
            setMemoPlace(m_memos[c], places[c]);
    }
    m_marks->showBlock(view);
}

void CaptureView::clearForSearch()
{
    for (TMemo *m : m_memos)
        m->clear();
    m_marks->newSearch();
}

} // namespace app
