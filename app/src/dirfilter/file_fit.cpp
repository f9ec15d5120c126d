/*
 * Decides which files suit a chip. Configuration files are matched by regex against a generic
 * pattern and a per-family pattern. Firmware is checked through SptiUpdate's header compatibility
 * test and its flash end. LED images are recognised by the magic in their header. Every function
 * here is stateless and reads only its arguments and the files themselves.
 */
#include "file_fit.h"

#include "cfg_per_chip.h"
#include "fw_image.h"
#include "sptiupdate.h"

#include <QFile>
#include <QRegularExpression>

#include <array>

namespace file_fit {

namespace {

bool contains_match(const std::string& pattern, const QString& name) {
    // The pattern is compiled on every call and may match anywhere in the name, since it is
    // unanchored.
    return QRegularExpression(QString::fromStdString(pattern)).match(name).hasMatch();
}

} // namespace

QFileInfoList order_cfg_files(const QFileInfoList& listing, const IC* chip) {
    // A null chip is looked up as chip id 0.
    const CfgFilePair family = cfg_pair_for_chip_id(chip ? chip->get_id() : 0);
    const CfgFilePair generic = cfg_generic_pair();
    const QString defaultName = QString::fromStdString(family.default_file);
    QFileInfoList result;
    QFileInfo defaultFile;
    bool haveDefault = false;
    for (const QFileInfo& file : listing) {
        const QString name = file.fileName();
        // Example: for the listing [x.cfg (no family), f1.cfg, def.cfg, f2.cfg (family), o.cfg
        // (other family)], this yields [def.cfg, f2.cfg, f1.cfg, x.cfg]. o.cfg matches the generic
        // pattern but not the family one, so it is dropped.
        if (!contains_match(generic.name_pattern, name)) {
            result.append(file);
        } else if (contains_match(family.name_pattern, name)) {
            if (name == defaultName) {
                defaultFile = file;
                haveDefault = true;
            } else {
                result.prepend(file);
            }
        }
    }
    // The default file is prepended after the loop, so it ends up first wherever it stood in the
    // listing.
    if (haveDefault)
        result.prepend(defaultFile);
    return result;
}

bool cfg_of_other_family(const QString& fileName, const IC& chip) {
    return contains_match(cfg_generic_pair().name_pattern, fileName) &&
           !contains_match(cfg_pair_for_chip_id(chip.get_id()).name_pattern, fileName);
}

bool firmware_fits(const QString& path, const IC& chip, bool golden, std::uint32_t flashBytes) {
    const std::string file = path.toUtf8().toStdString();
    SptiUpdate update;
    if (!update.is_bin_compatible(file, chip, golden))
        return false;
    // A golden image passes on header compatibility alone, whatever the flash size.
    if (golden)
        return true;
    const std::int32_t end = update.get_bin_flash_end(file);
    // A negative end means the image's end is unknown; it is then treated as needing
    // kUnknownFlashSize bytes and fails against any smaller flashBytes.
    const std::uint32_t needed = end < 0 ? kUnknownFlashSize : static_cast<std::uint32_t>(end);
    return needed <= flashBytes;
}

bool is_led_image(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(LED_HEADER_SIZE);
    // A file shorter than the header is not an LED image.
    if (head.size() != static_cast<int>(LED_HEADER_SIZE))
        return false;
    LedHeader64 header;
    std::copy(head.begin(), head.end(), header.bytes.begin());
    return header.magic() == LED_MAGIC;
}

IC chip_of(const Dlist::DEVICE_INF* device) {
    IC chip;
    // A null record leaves the IC default-constructed.
    if (device)
        device->userData(Dlist::UDK_IC, chip);
    return chip;
}

} // namespace file_fit
