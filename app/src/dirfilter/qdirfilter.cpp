/*
 * Keeps one Selector per FileType in selectors_, all created in the constructor. search_files
 * stores the device selection and refreshes each requested type: refresh lists the folder and
 * filters it through fitting. search_files then compares watch_set before and after to keep
 * watcher_ on the folder and on the listed files. Watcher notices come back through
 * on_path_changed, which refreshes the single type they belong to. flashSizes_ caches each
 * device's flash size, so a repeated search does not query the device again.
 */
#include "qdirfilter.h"

#include "file_fit.h"
#include "job_input_check.h"

#include <QDir>

void register_filetype_meta_types() {
    qRegisterMetaType<FileType>("FileType");
    qRegisterMetaType<QVector<FileType>>("QVector<FileType>");
    // QFileInfoList is registered too, because filelist_ready carries it through queued
    // connections.
    qRegisterMetaType<QFileInfoList>("QFileInfoList");
}

QDirFilter::QDirFilter(QObject* parent) : QObject(parent) {
    register_filetype_meta_types();
    auto add = [this](FileType type, QStringList filters, const char* pattern, const char* folder) {
        Selector s;
        s.nameFilters = std::move(filters);
        // A null pattern leaves filePattern default-constructed with an empty pattern, which
        // on_path_changed skips.
        if (pattern)
            s.filePattern = QRegularExpression(QString::fromLatin1(pattern));
        s.folder = QString::fromLatin1(folder);
        selectors_.insert(type, s);
    };
    const QStringList bin{QStringLiteral("*.bin")};
    // Each pattern matches text up to the first extension and then the extension itself,
    // unanchored. Folders are relative to the working directory.
    add(FT_CFG, {QStringLiteral("*.cfg")}, R"((?:(?!\.cfg)(?:.))*\.cfg)", "configure");
    add(FT_BIN_NORMAL, bin, R"((?:(?!\.bin)(?:.))*\.bin)", ".");
    add(FT_BIN_GOLDEN, bin, R"((?:(?!\.bin)(?:.))*\.bin)", "gdfw");
    add(FT_ISO, {QStringLiteral("*.iso")}, R"((?:(?!\.iso)(?:.))*\.iso)", ".");
    add(FT_IMG, {QStringLiteral("*.img"), QStringLiteral("*.dmg")},
        R"((?:(?!\.[id]mg)(?:.))*\.[id]mg)", ".");
    // The preload type has no name filters, so refresh lists directories rather than files.
    add(FT_PRELOAD, {}, nullptr, ".");
    add(FT_LED_BIN, bin, R"((?:(?!\.bin)(?:.))*\.bin)", "led");

    connect(&watcher_, &QFileSystemWatcher::fileChanged, this,
            &QDirFilter::on_fileWatcher_fileChanged);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this,
            &QDirFilter::on_fileWatcher_directoryChanged);
}

QDirFilter::~QDirFilter() = default;

void QDirFilter::set_remembered_file(FileType type, const QString& storedPath) {
    if (storedPath.isEmpty() || !QFileInfo::exists(storedPath))
        return;
    Selector& s = selectors_[type];
    s.remembered = QFileInfo(storedPath);
    // The type's folder becomes the directory that holds the stored file or folder, so the next
    // refresh lists that directory.
    s.folder = s.remembered.path();
}

void QDirFilter::choose(FileType type, const QFileInfo& file) {
    if (file.filePath().isEmpty())
        return;
    Selector& s = selectors_[type];
    s.remembered = file;
    s.folder = file.path();
    // If the file is not in the last list, selected stays as it was. remembered still changes, so
    // the next refresh selects the file if it is listed then.
    const int at = s.found.lastIndexOf(file);
    if (at >= 0)
        s.selected = at;
}

QString QDirFilter::current_choice_path(FileType type) const {
    const QFileInfo& file = selectors_[type].remembered;
    if (file.filePath().isEmpty())
        return QString();
    // A directory is kept as itself, like a file: its parent would name another folder.
    if (file.isRelative())
        return QDir::cleanPath(file.filePath());
    // Example: with working directory /w, /w/gdfw/x.bin gives "gdfw/x.bin", while /o/y.bin gives
    // "../o/y.bin", which starts with ".." and so is returned as the absolute path.
    const QString relative = QDir::current().relativeFilePath(file.absoluteFilePath());
    return relative.startsWith(QLatin1String("..")) ? file.absoluteFilePath() : relative;
}

QFileInfoList QDirFilter::found_files(FileType type) const {
    return selectors_[type].found;
}

int QDirFilter::selected_index(FileType type) const {
    return selectors_[type].selected;
}

QFileInfo QDirFilter::selected_file(FileType type) const {
    const Selector& s = selectors_[type];
    // The range check also covers selected == -1, which is the value for an empty list.
    return s.selected >= 0 && s.selected < s.found.size() ? s.found.at(s.selected) : QFileInfo();
}

QString QDirFilter::folder(FileType type) const {
    return selectors_[type].folder;
}

QStringList QDirFilter::name_filters(FileType type) const {
    return selectors_[type].nameFilters;
}

QStringList QDirFilter::watched_paths() const {
    return watcher_.files() + watcher_.directories();
}

void QDirFilter::search_files(Dlist::DLIST_SEL dev, QVector<FileType> types) {
    // Stored for fitting, which takes its chip and flash size from the first device only.
    devices_ = std::move(dev);
    for (FileType type : types) {
        const QSet<QString> before = watch_set(type);
        refresh(type);
        const QSet<QString> after = watch_set(type);
        // Paths that dropped out of the set, such as files no longer listed, stop being watched.
        const QStringList gone = (before - after).values();
        if (!gone.isEmpty())
            watcher_.removePaths(gone);
        // Compared with what is watched, not with "before": the folder is in both sets from the
        // first search on and would otherwise never be watched. A missing folder cannot be
        // watched; it is listed again at the next search.
        const QStringList watched = watched_paths();
        QStringList existing;
        for (const QString& path : after) {
            if (!watched.contains(path) && QFileInfo::exists(path))
                existing.append(path);
        }
        if (!existing.isEmpty())
            watcher_.addPaths(existing);
    }
}

QSet<QString> QDirFilter::watch_set(FileType type) const {
    const Selector& s = selectors_[type];
    // The set is the folder's absolute path plus the absolute path of every listed file.
    QSet<QString> paths{QDir(s.folder).absolutePath()};
    for (const QFileInfo& file : s.found)
        paths.insert(file.absoluteFilePath());
    return paths;
}

void QDirFilter::refresh(FileType type) {
    Selector& s = selectors_[type];
    QDir dir(s.folder);
    if (s.nameFilters.isEmpty())
        dir.setFilter(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    else
        dir.setFilter(QDir::Files | QDir::NoSymLinks);
    dir.setNameFilters(s.nameFilters);
    // Listing is by name, case-insensitive; order_cfg_files then reorders configuration files.
    dir.setSorting(QDir::Name | QDir::IgnoreCase);
    s.found = fitting(type, dir.entryInfoList());

    // The first entry is the default, and a remembered file overrides it; on duplicate matches the
    // last one wins.
    s.selected = s.found.isEmpty() ? -1 : 0;
    for (int i = 0; i < s.found.size(); ++i) {
        if (s.found.at(i) == s.remembered)
            s.selected = i;
    }
    // An empty list is reported with position 0, while selected_index still returns -1.
    emit filelist_ready(type, s.found, std::max(s.selected, 0));
}

QFileInfoList QDirFilter::fitting(FileType type, const QFileInfoList& listing) {
    Dlist::DEVICE_INF* first = devices_.empty() ? nullptr : devices_.front();
    const IC chip = file_fit::chip_of(first);
    switch (type) {
    case FT_CFG:
        // Without a device the chip pointer is null, so ordering uses the unidentified chip.
        return file_fit::order_cfg_files(listing, first ? &chip : nullptr);
    case FT_BIN_NORMAL:
    case FT_BIN_GOLDEN: {
        const bool golden = type == FT_BIN_GOLDEN;
        // Without a device the flash size is kUnknownFlashSize, so no image is rejected for its
        // size.
        const std::uint32_t flash = first ? flash_bytes(*first) : file_fit::kUnknownFlashSize;
        QFileInfoList kept;
        for (const QFileInfo& file : listing) {
            if (file_fit::firmware_fits(file.filePath(), chip, golden, flash))
                kept.append(file);
        }
        return kept;
    }
    case FT_LED_BIN: {
        QFileInfoList kept;
        for (const QFileInfo& file : listing) {
            if (file_fit::is_led_image(file.filePath()))
                kept.append(file);
        }
        return kept;
    }
    case FT_ISO:
    case FT_IMG:
    case FT_PRELOAD:
        break;
    }
    // ISO, disk image and preload listings pass through unfiltered.
    return listing;
}

std::uint32_t QDirFilter::flash_bytes(Dlist::DEVICE_INF& device) {
    // The key combines path, track id and chip UUID, so the same path with another track id or
    // UUID is read anew.
    const QString key = QStringLiteral("%1/%2/%3")
                            .arg(QString::fromStdString(device.string_data(Dlist::UDK_PATH)))
                            .arg(device.track_id())
                            .arg(device.ic_uuid());
    const auto cached = flashSizes_.constFind(key);
    if (cached != flashSizes_.constEnd())
        return cached.value();
    // The query workers read this record at the same time: it is not written here.
    const std::uint32_t bytes = read_device_flash_size(device);
    flashSizes_.insert(key, bytes);
    return bytes;
}

void QDirFilter::on_fileWatcher_fileChanged(QString file) {
    on_path_changed(file);
}

void QDirFilter::on_fileWatcher_directoryChanged(QString dir) {
    on_path_changed(dir);
}

void QDirFilter::on_fileWatcher_set_Enabled(bool enable) {
    // Turning watching off stops only the refreshes; the watcher still follows its paths.
    watching_ = enable;
}

void QDirFilter::on_path_changed(const QString& path) {
    if (!watching_)
        return;
    FileType match = FT_LED_BIN;
    // Selectors are tried in FileType order, since QMap iterates by key. The first whose folder
    // equals the path, or whose pattern matches it, is refreshed; if none does, FT_LED_BIN is
    // refreshed.
    for (auto it = selectors_.cbegin(); it != selectors_.cend(); ++it) {
        const Selector& s = it.value();
        if (QDir(s.folder).absolutePath() == path ||
            (s.filePattern.isValid() && !s.filePattern.pattern().isEmpty() &&
             s.filePattern.match(path).hasMatch())) {
            match = it.key();
            break;
        }
    }
    refresh(match);
}
