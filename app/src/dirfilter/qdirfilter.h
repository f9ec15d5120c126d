#pragma once
// QDirFilter: the file selectors' finder. For every file type it knows a folder, name patterns
// and the last chosen file; on request it lists the folder, keeps the files that fit the chip
// of the first selected device, and reports the list with the position of the chosen file. It
// watches the folders and listed files, so that a change on disk lists the type again.
//
// No widgets: the operator window fills its combo boxes from filelist_ready and tells the
// finder what the operator chose; kvlmp run asks it the same way for the files of a job.
// Lives on the GUI (or main) thread; its slots are called directly.

#include "disklist.h"
#include "filetype.h"

#include <QFileInfo>
#include <QFileInfoList>
#include <QFileSystemWatcher>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QVector>

class QDirFilter : public QObject {
    Q_OBJECT
public:
    explicit QDirFilter(QObject* parent = nullptr);
    ~QDirFilter() override;

    // Makes the file or folder at a stored path (relative to the working directory) the chosen
    // one of its type, and its directory the type's folder; nothing changes when nothing exists
    // there.
    void set_remembered_file(FileType type, const QString& storedPath);
    // The operator's choice: a listed item or a file picked in the folder dialog (whose folder
    // then becomes the type's folder). An empty file info is ignored.
    void choose(FileType type, const QFileInfo& file);

    // The chosen file of a type as the settings keep it: relative to the working directory
    // ("gdfw/x.bin", "preload"); an absolute path outside it stays absolute; empty when none.
    QString current_choice_path(FileType type) const;

    // The last search's list and the position chosen in it (-1 when the list is empty).
    QFileInfoList found_files(FileType type) const;
    int selected_index(FileType type) const;
    // The chosen file if the last search listed it, else the file the search chose instead;
    // empty when the list was empty.
    QFileInfo selected_file(FileType type) const;

    QString folder(FileType type) const;
    // Wildcards of the folder dialog and listing; empty for the preload folder (a directory).
    QStringList name_filters(FileType type) const;
    bool watching() const { return watching_; }
    // Every path the watcher follows now.
    QStringList watched_paths() const;

signals:
    // A type was listed: its files in offered order and the position to make current (0 when
    // the chosen file is not among them or the list is empty).
    void filelist_ready(FileType type, QFileInfoList files, int selIdx);

public slots:
    void on_fileWatcher_fileChanged(QString file);
    void on_fileWatcher_directoryChanged(QString dir);
    void on_fileWatcher_set_Enabled(bool enable);
    void search_files(Dlist::DLIST_SEL dev, QVector<FileType> types);

private:
    struct Selector {
        QStringList nameFilters;
        QRegularExpression filePattern; // routes change notices; invalid for the preload type
        QString folder;
        QFileInfoList found;
        QFileInfo remembered;
        int selected = -1;
    };

    void refresh(FileType type);
    QFileInfoList fitting(FileType type, const QFileInfoList& listing);
    QSet<QString> watch_set(FileType type) const;
    void on_path_changed(const QString& path);

    std::uint32_t flash_bytes(Dlist::DEVICE_INF& device);

    QFileSystemWatcher watcher_;
    // Flash sizes already read, by device identity, so that a device is asked once.
    QHash<QString, std::uint32_t> flashSizes_;
    QMap<FileType, Selector> selectors_;
    Dlist::DLIST_SEL devices_;
    bool watching_ = true;
};
