// The launch rows: key filters, row fill, upload, stop and read-back.

#include "Unit1.h"

#include "adapter/exchanges.h"
#include "launch/readback.h"
#include "launch/rowfill.h"
#include "text/readings.h"

namespace {

bool isHexDigit(char16_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

} // namespace

void TForm1::IdentifierKeyPress(int, QChar &Key)
{
    const char16_t c = Key.unicode();
    if (!(c == 8 || isHexDigit(c)))
        Key = QChar();
}

void TForm1::DataKeyPress(int, QChar &Key)
{
    const char16_t c = Key.unicode();
    if (!(c == 8 || c == ' ' || isHexDigit(c)))
        Key = QChar();
}

void TForm1::Edit28KeyPress(QObject *, QChar &Key)
{
    const char16_t c = Key.unicode();
    if (!(c == 8 || c == '0' || c == '1'))
        Key = QChar();
}

void TForm1::NumberKeyPress(int k, QChar &Key)
{
    if (Key != QChar(13))
        return;
    LaunchRow &row = launchRow(k);
    const qint32 number = readings::decimalValue(row.number->text());
    // Only a frame the columns list now: the capture buffer may hold a block that
    // was never shown (an overload report), and the layout is the one it was shown in.
    const session::Poll &shown = m_session->lastPoll();
    const auto fill = launch::rowFill(shown.block, number, shown.mode, shown.recordCount());
    if (!fill)
        return;
    if (k < launch::Rows)
        setRowVisible(k + 1, true);
    row.identifier->setText(fill->identifier);
    row.rtr->setText(fill->rtr);
    row.length->setText(fill->length);
    if (fill->data)
        row.data->setText(*fill->data);
}

void TForm1::resetLaunchTable()
{
    for (int k = 1; k <= launch::Rows; ++k) {
        if (k > 1)
            setRowVisible(k, false);
        LaunchRow &row = launchRow(k);
        row.number->setText(QStringLiteral("0"));
        for (app::TEdit *e : {row.identifier, row.rtr, row.length, row.data})
            e->clear();
        row.period->setValue(10);
    }
}

void TForm1::snapPeriod(int k)
{
    // The adapter counts periods in tens of milliseconds: show what it will get.
    app::TSpinEdit *box = launchRow(k).period;
    box->interpretText();
    const int sent = box->value() / 10 * 10;
    if (sent != box->value())
        box->setValue(sent);
}

std::array<launch::RowTexts, launch::Rows> TForm1::launchRowTexts()
{
    std::array<launch::RowTexts, launch::Rows> rows;
    for (int k = 1; k <= launch::Rows; ++k) {
        snapPeriod(k);
        rows[size_t(k - 1)] = launchRow(k).texts();
    }
    return rows;
}

adapter::Task<> TForm1::Button6Click(QObject *)
{
    const launch::Build build = launch::buildLaunchList(launchRowTexts());
    adapter::LaunchRequest &request = m_session->launchRequest();
    request.list = build.buffer;
    for (const launch::Notice notice : build.notices) {
        m_op.cue(app::Cue::Failure);
        m_op.message(launch::noticeText(notice));
    }
    if (build.error)
        throw readings::ConversionError(*build.error);
    // Nothing to launch: the notices above have said so, and an empty list
    // would only be reported back as a launch.
    if (build.listLength == 0)
        co_return;
    request.listLength = quint8(build.listLength);
    request.code = adapter::code::LaunchRequest;
    co_await ReciveData(this);
}

adapter::Task<> TForm1::Button7Click(QObject *)
{
    m_session->launchRequest().code = adapter::code::StopLaunch;
    m_session->launchRequest().listLength = 0;
    co_await ReciveData(this);
}

adapter::Task<> TForm1::ReciveData(QObject *)
{
    // The list and its layout are taken as the exchange starts.
    using Kind = adapter::ListResult::Kind;
    const adapter::ListResult result = co_await m_session->sendList();
    switch (result.kind) {
    case Kind::NoReply:
    case Kind::ListNoReply:
    case Kind::ListRefused:
        m_op.cue(app::Cue::Failure);
        m_op.message(QStringLiteral("No Response!"));
        break;
    case Kind::Launched:
        for (QPushButton *b : {Button2, Button3, Button4, Button5, Button6})
            b->setEnabled(false);
        Timer3->stop();
        m_op.cue(app::Cue::Success);
        m_op.message(QStringLiteral("CAN Launch!"));
        Label9->show();
        break;
    case Kind::Ignored:
        break;
    }
    if (result.stopped) {
        Label9->hide();
        for (QPushButton *b : {Button2, Button3, Button4, Button5, Button6})
            b->setEnabled(true);
        if (!CheckBox4->isChecked())
            resetLaunchTable();
        m_op.cue(app::Cue::Success);
        m_op.message(QStringLiteral("CAN Launch STOP!"));
    }
}

adapter::Task<> TForm1::Button9Click(QObject *)
{
    Memo7->clear();
    co_await TrLAUNCHData();
}

adapter::Task<> TForm1::TrLAUNCHData()
{
    using Kind = adapter::ReadBackResult::Kind;
    const adapter::ReadBackResult result = co_await m_session->readBack(
        adapter::code::ReadBack, [this](int) { m_op.cue(app::Cue::Success); });
    if (result.kind == Kind::NoReply || result.kind == Kind::Refused) {
        m_op.cue(app::Cue::Failure);
        m_op.message(QStringLiteral("No Response!"));
        co_return;
    }
    if (result.kind == Kind::NoData) {
        m_op.cue(app::Cue::Failure);
        m_op.message(QStringLiteral("No Data Return!"));
        co_return;
    }
    app::addMemoLines(Memo7, launch::readBackLines(result.list, result.kept));
}
