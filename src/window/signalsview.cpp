#include "signalsview.h"

#include "capture/framerecord.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace app {

namespace {

// As the capture columns write it.
QString identifierText(quint32 identifier, bool extended)
{
    return capture::identifierText(identifier, extended ? 8 : 4);
}

} // namespace

SignalsView::SignalsView(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(tr("Signals"));
    setAccessibleName(tr("Signals"));
    m_heading = new QLabel(tr("No frame decoded yet"), this);
    m_heading->setAccessibleName(tr("Message"));
    m_heading->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_heading->setFocusPolicy(Qt::TabFocus);

    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setHorizontalHeaderLabels(
        {tr("Signal"), tr("Value"), tr("Unit"), tr("Text"), tr("Raw")});
    m_table->setAccessibleName(tr("Signals of the message"));
    m_table->setAccessibleDescription(
        tr("One row for each signal; a changed value is highlighted"));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab leaves the table for the next control; the arrows move within it.
    m_table->setTabKeyNavigation(false);
    m_table->setFocusPolicy(Qt::StrongFocus);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_table->setColumnWidth(SignalColumn, 200);
    m_table->setColumnWidth(ValueColumn, 120);
    m_table->setColumnWidth(UnitColumn, 70);
    m_table->setColumnWidth(TextColumn, 160);
    m_heading->setBuddy(m_table);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_heading);
    layout->addWidget(m_table);
    resize(700, 400);
}

void SignalsView::clear()
{
    m_table->setRowCount(0);
    m_message = nullptr;
    m_values.clear();
}

bool SignalsView::showRecord(const dbc::Database &database, const capture::FrameRecord &record,
                             bool extended)
{
    const dbc::Message *message = dbc::decode(database, record, extended, m_decoded);
    if (message == nullptr) {
        clear();
        m_heading->setText(
            record.rtr != 0
                ? tr("%1: a remote frame, no data").arg(identifierText(record.identifier, extended))
                : tr("%1: no message with this identifier in the DBC file")
                      .arg(identifierText(record.identifier, extended)));
        return false;
    }
    const int rows = int(message->signalList.size());
    const bool sameMessage = message == m_message && m_table->rowCount() == rows;
    if (!sameMessage) {
        m_table->setRowCount(0);
        m_table->setRowCount(rows);
        m_values = QStringList(rows);
        m_message = message;
    }
    m_heading->setText(
        tr("%1 (%2), %3 bytes")
            .arg(message->name, identifierText(message->identifier, message->extended))
            .arg(record.length));
    for (int row = 0; row < rows; ++row) {
        const dbc::Signal &signal = message->signalList[size_t(row)];
        const dbc::DecodedSignal &decoded = m_decoded[size_t(row)];
        QString value;
        QString text;
        QString raw;
        switch (decoded.state) {
        case dbc::SignalState::Decoded:
            value = dbc::physicalText(signal, decoded);
            raw = dbc::rawText(signal, decoded);
            if (decoded.text != nullptr)
                text = *decoded.text;
            if (decoded.outOfRange)
                text = text.isEmpty() ? tr("out of range") : text + tr("; out of range");
            break;
        case dbc::SignalState::DoesNotFit:
            value = tr("does not fit");
            break;
        case dbc::SignalState::NotSelected:
            break;
        }
        setCell(row, SignalColumn, signal.name);
        setCell(row, ValueColumn, value);
        setCell(row, UnitColumn, signal.unit);
        setCell(row, TextColumn, text);
        setCell(row, RawColumn, raw);
        markChanged(row, sameMessage && value != m_values[row]);
        m_values[row] = value;
    }
    return true;
}

void SignalsView::setCell(int row, int column, const QString &text)
{
    QTableWidgetItem *item = m_table->item(row, column);
    if (item == nullptr) {
        item = new QTableWidgetItem(text);
        if (column == ValueColumn || column == RawColumn)
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_table->setItem(row, column, item);
    } else if (item->text() != text) {
        item->setText(text);
    }
}

void SignalsView::markChanged(int row, bool changed)
{
    QTableWidgetItem *item = m_table->item(row, ValueColumn);
    if (changed == isChanged(row))
        return;
    if (changed) {
        const QPalette palette = m_table->palette();
        item->setBackground(palette.brush(QPalette::Highlight));
        item->setForeground(palette.brush(QPalette::HighlightedText));
        item->setData(Qt::AccessibleDescriptionRole, tr("changed"));
    } else {
        item->setData(Qt::BackgroundRole, QVariant());
        item->setData(Qt::ForegroundRole, QVariant());
        item->setData(Qt::AccessibleDescriptionRole, QVariant());
    }
}

bool SignalsView::isChanged(int row) const
{
    const QTableWidgetItem *item = m_table->item(row, ValueColumn);
    return item != nullptr && item->data(Qt::BackgroundRole).isValid();
}

} // namespace app
