#pragma once
// QCSV: writes a table of text cells as a "raw" CSV file: cells unchanged (no quoting, no
// escaping), a field separator between cells, a row terminator after each row.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QCSV : public QObject {
    Q_OBJECT
public:
    using Table = QList<QStringList>; // rows of cells

    explicit QCSV(QObject* parent = nullptr);
    ~QCSV() override;

    // Writes `table` into `folder`/`fileName`, creating the folder and any missing parents.
    // `fileName` is taken as one name inside `folder`; callers clean names from outside input.
    // The file is opened in text mode ("\n" becomes the platform's line ending) and written in
    // the locale's 8-bit encoding. With the overwrite flag the file is replaced as a whole (a
    // failed write leaves the previous file); without it the rows are appended.
    // Returns 0 on success; -1 when the file cannot be opened or written (logged as CRITICAL,
    // and kept as last_error()).
    int write_raw(const Table& table, const QString& fileName, const QString& folder);

    // Writes `table` as a new file in `folder` (created when missing): "<baseName>.csv", or when
    // that name is taken "<baseName>_2.csv", "<baseName>_3.csv", ... The file is written whole
    // under a temporary name and then given the first free name without replacing anything, so
    // no existing record is ever overwritten, also by writers at the same moment. `baseName` is
    // one name inside `folder`. 0 and *written (when given) set to the file's name, or -1 as for
    // write_raw (last_error() says why).
    int write_new(const Table& table, const QString& baseName, const QString& folder,
                  QString* written = nullptr);

    // What the last failed write_raw could not do, with the file and the system's cause.
    const QString& last_error() const { return lastError_; }

    bool overwrite() const { return overwrite_; }
    void set_overwrite(bool overwrite) { overwrite_ = overwrite; }
    QChar separator() const { return separator_; }
    void set_separator(QChar separator) { separator_ = separator; }
    QChar terminator() const { return terminator_; }
    void set_terminator(QChar terminator) { terminator_ = terminator; }

private:
    bool overwrite_ = true;
    QChar separator_ = QLatin1Char(',');
    QChar terminator_ = QLatin1Char('\n');
    QString lastError_;
};
