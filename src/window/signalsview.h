#pragma once

#include "dbc/decoder.h"

#include <QWidget>

class QLabel;
class QTableWidget;

namespace app {

// A window of its own, titled "Signals", that lists the signals of one frame as a DBC file
// describes them: a row for each signal of the frame's message (Signal, Value, Unit, Text,
// Raw), the rows in file order and kept while the same message is shown, so that they do not
// move under the operator. The caller shows a record at every poll; a value that changed
// since the previous record of the same message is drawn in the palette's highlight.
//
// Value is the physical value as dbc::physicalText() writes it, "does not fit" for a signal
// the frame is too short for, and empty for a multiplexed signal its multiplexer does not
// select. Text is the value table's text, with "out of range" for a value outside the
// signal's range.
class SignalsView : public QWidget
{
    Q_OBJECT
public:
    enum Column { SignalColumn, ValueColumn, UnitColumn, TextColumn, RawColumn, ColumnCount };

    explicit SignalsView(QWidget *parent = nullptr);

    // Shows the signals of `record` (`extended` for a 29-bit identifier). Returns whether the
    // database has a message for it; when it has none the table is emptied and the heading
    // says so.
    bool showRecord(const dbc::Database &database, const capture::FrameRecord &record,
                    bool extended);
    // Empties the table, for a new database or a new capture.
    void clear();

    QTableWidget *table() const { return m_table; }
    QLabel *heading() const { return m_heading; }
    // Whether row `row`'s value is drawn as changed.
    bool isChanged(int row) const;

private:
    void setCell(int row, int column, const QString &text);
    void markChanged(int row, bool changed);

    QLabel *m_heading;
    QTableWidget *m_table;
    const dbc::Message *m_message = nullptr;
    QStringList m_values;
    std::vector<dbc::DecodedSignal> m_decoded;
};

} // namespace app
