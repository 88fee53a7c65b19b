// The capture filter boxes, the identifier mode and the bit-rate selector.

#include "Unit1.h"
#include "changemarks.h"

#include "text/readings.h"

namespace {

constexpr quint32 IdentifierLimit = 0x1FFFFFFF;

void hexKeyFilter(QChar &key)
{
    const char16_t c = key.unicode();
    if (!(c == 8 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
        key = QChar();
}

// Writes the hexadecimal box's value, clamped to the identifier limit, into
// its decimal box. A box that does not read as a number changes nothing.
void hexBoxChanged(QLineEdit *hexBox, QLineEdit *decimalBox)
{
    const auto read = readings::hexReading(hexBox->text());
    if (!read)
        return;
    quint32 value = *read;
    if (value > IdentifierLimit) {
        value = IdentifierLimit;
        hexBox->setText(QStringLiteral("1FFFFFFF"));
    }
    decimalBox->setText(QString::number(value));
}

} // namespace

void TForm1::Edit6KeyPress(QObject *, QChar &Key)
{
    hexKeyFilter(Key);
}

void TForm1::Edit7KeyPress(QObject *, QChar &Key)
{
    hexKeyFilter(Key);
}

void TForm1::Edit6Change(QObject *)
{
    hexBoxChanged(Edit6, Edit2);
}

void TForm1::Edit7Change(QObject *)
{
    hexBoxChanged(Edit7, Edit4);
}

void TForm1::Edit2Change(QObject *)
{
    const auto read = readings::decimalReading(Edit2->text());
    if (!read)
        return;
    qint32 m = *read;
    if (m > qint32(IdentifierLimit)) {
        m = qint32(IdentifierLimit);
        Edit2->setText(QString::number(m));
    }
    Edit3->setText(readings::hexText(quint32(m), 8));
    m_session->setFilter(quint32(m < 1 ? 1 : m), m_session->settings().maximum);
}

void TForm1::Edit4Change(QObject *)
{
    const auto read = readings::decimalReading(Edit4->text());
    if (!read)
        return;
    const qint32 v = *read;
    const auto minimum = qint32(m_session->settings().minimum);
    qint32 accepted = v < minimum ? minimum : v;
    if (accepted > qint32(IdentifierLimit)) {
        Edit4->setText(QString::number(IdentifierLimit));
        accepted = qint32(IdentifierLimit);
    }
    // A maximum below the minimum is raised to the minimum, and sent as shown.
    Edit5->setText(readings::hexText(quint32(accepted), 8));
    m_session->setFilter(m_session->settings().minimum, quint32(accepted < 1 ? 2 : accepted));
}

void TForm1::CheckBox3Change(QObject *)
{
    Edit7->setText(CheckBox3->isChecked() ? QStringLiteral("1FFFFFFF") : QStringLiteral("07FF"));
    Edit6->setText(QStringLiteral("1"));
    // A switch of the identifier mode clears the mark (the session tells the views).
    m_session->setExtended(CheckBox3->isChecked());
    changeMarks->modeSwitched();
}

void TForm1::SpinEdit1KeyPress(QObject *, QChar &Key)
{
    Key = QChar();
}

void TForm1::SpinEdit1Change(QObject *)
{
    // The value, not the text: a text is only as plain as the locale it is written in.
    switch (SpinEdit1->value()) {
    case 1000:
    case 500:
        SpinEdit1->setSingleStep(500);
        break;
    case 250:
        SpinEdit1->setSingleStep(250);
        break;
    default:
        break;
    }
    Button8->setEnabled(true);
}
