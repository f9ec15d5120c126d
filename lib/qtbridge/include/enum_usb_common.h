#pragma once
// The USB enumeration walk and the pieces it shares with hot-plug: drive path parsing, the
// interface look-up and the target check.
//
// The walk goes from the host controllers through root hubs, external hubs and their ports,
// ties every USB device that carries a disk or CD-ROM drive to that drive, lets the target check
// accept or reject it, and appends a record per accepted device to the target list. It reads the
// platform's USB tree source only, so it runs unchanged over any backend.

#include "disklist.h"
#include "usb_tree_items.h"

#include "platform/usb_tree.h"

#include <cstdint>
#include <string>
#include <vector>

class QStandardItemModel;

// Drive types of a parsed device path.
constexpr int kDriveTypeNone = 0;
constexpr int kDriveTypeCdRom = 2;
constexpr int kDriveTypeDisk = 7;

struct DrivePath {
    int type = kDriveTypeNone; // kDriveTypeDisk, kDriveTypeCdRom, or none
    int number = -1;           // -1 for a path of neither kind
};

// "\\.\PHYSICALDRIVE<n>" or "\\.\CDROM<n>" for a drive of that type; "" for any other type.
std::string drive_path_text(int device_type, int device_number);
// Type and number of a device path: the decimal digits after the first "PHYSICALDRIVE", else
// (for a path of at least 5 characters) after the first "CDROM"; otherwise type 0, number -1.
DrivePath parse_drive_path(const std::string& path);

// Finds the disk or CD-ROM interface whose drive has the type and number of the record's
// UDK_PATH and stores UDK_INTERFACE_PATH, UDK_INSTANCE_ID, UDK_PARENT_INSTANCE_ID and
// UDK_DISK_SEQUENCE. The interface the record already names (UDK_INTERFACE_PATH, compared
// without case) is taken when its drive matches; otherwise every interface is asked, and a later
// match overwrites an earlier one; nothing is stored when none matches.
void lookup_drive_interface(Dlist::DEVICE_INF& record);

// The drive of a USB device: the path of the last drive among the node's descendants, when the
// last descendant examined had a drive whose number could be read. "" when none is found.
std::string find_device_drive(const std::string& device_instance_id);
// The same among `nodes` (the tree's interface nodes, read once for a whole walk);
// `interface_path` (may be null) gets the interface of the drive found.
std::string find_device_drive(const std::string& device_instance_id,
                              const std::vector<platform::InterfaceNode>& nodes,
                              std::string* interface_path);

// Whether the record's drive (UDK_PATH) is one of our bridges. Opens the record with open_fd
// and closes it before returning. The chip is identified against the chip table before any
// vendor write; with `checkIcModel` an unidentified chip is not a target (and an identified one
// is stored in UDK_IC), without it the device is accepted but nothing is written to it and it
// gets no identity. An accepted, identified device gets UDK_NAME, UDK_TRACK_ID and UDK_IC_UUID
// when every identity command succeeded; a device with track id 0 is given a new one (this
// writes to the chip).
// When the drive is not a target but may be a bridge lost to a fault (it did not answer INQUIRY,
// or it claimed a bridge's revision and could not be identified), `lost` gets the cause; it
// stays empty for a drive that is plainly not ours.
// Thread-safe: checks of different records may run at once, also on one and the same device.
bool isTarget_common(Dlist::DEVICE_INF& record, bool checkIcModel, std::string* lost = nullptr);

// What the walk and the hot-plug path do with a drive they found: the target check and, for a
// target, UDK_DRIVE_NUMBER and the interface look-up. Returns whether the drive is a target.
// Runs on any thread; the record is closed again when it returns.
// `lost` as for isTarget_common.
bool check_target_drive(Dlist::DEVICE_INF& record, bool checkIcModel, std::string* lost = nullptr);

// One enumeration: what to fill and how.
struct EnumContext {
    Dlist::list* target = nullptr; // cleared by the caller before the walk
    bool usbTopology = false;      // items for controllers and hubs; names carry the port
    bool checkIcModel = false;     // passed to the target check
    // With a tree: the items of the walk, detached, to be added to the model on its own thread.
    UsbTreeItems* items = nullptr;
};

// Walks every host controller and appends a record for each accepted device to
// `context.target`, and each drive lost during its check to its lost devices. Failing queries skip
// exactly the object they concern. The target checks of the drives found run in parallel on a
// bounded pool; records, names and items still come in walk order, as if the drives had been
// checked one after the other.
void enumerate_usb(const EnumContext& context);
