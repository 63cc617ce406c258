/*
 * Ejects the removable disk behind a mounted path by asking UDisks2 over the system D-Bus. Eject
 * turns the path into a device number with stat, fetches every object the service manages in one
 * GetManagedObjects call, and lets ReadManagedObjects sort block and drive properties into two
 * maps keyed by object path. It then finds the block whose device number matches, unmounts every
 * mounted block of the same drive through CallWithOptions, and finally ejects or powers off that
 * drive. Every bus or sd-bus failure leaves through Fail as an EEjectRequestFailure whose cause
 * EjectFailureCauseOf reads back later, and a path the service does not know raises
 * EEjectableDeviceNotFound.
 */
#include "device/drives/RemovableDriveTools.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <map>
#include <memory>
#include <vector>

#include "platform/OwnedHandle.h"

namespace {

constexpr char kService[] = "org.freedesktop.UDisks2";
constexpr char kManagerPath[] = "/org/freedesktop/UDisks2";
constexpr char kBlock[] = "org.freedesktop.UDisks2.Block";
constexpr char kFilesystem[] = "org.freedesktop.UDisks2.Filesystem";
constexpr char kDrive[] = "org.freedesktop.UDisks2.Drive";
constexpr char kMethod[] = "RequestEjection";
// Unmounting flushes what is still cached for a slow disk.
constexpr uint64_t kCallTimeoutUsec = 60'000'000;

using TBusPtr = platform::TOwnedHandle<sd_bus, sd_bus_flush_close_unref>;
using TMessagePtr = platform::TOwnedHandle<sd_bus_message, sd_bus_message_unref>;

// A bus error as the ejection's failure.
[[noreturn]] void Fail(const sd_bus_error& AError, int AErrno) {
  // The explicit errno wins, then the errno sd-bus maps from the error name, then EIO when neither
  // is positive; for example Fail(error, 0) with a name sd-bus cannot map yields EIO.
  const int error =
      AErrno > 0 ? AErrno : (sd_bus_error_get_errno(&AError) > 0 ? sd_bus_error_get_errno(&AError) : EIO);
  // errno is set before the throw so that a handler reading errno sees the same code as Result().
  errno = error;
  // Name and message are copied into std::string arguments here, so a caller may free AError while
  // the exception unwinds; the veto type is always 0 from this path.
  throw EEjectRequestFailure(static_cast<uint32_t>(error), kMethod, TEjectRemovableDrive::kClassName,
                             AError.name ? AError.name : "", 0, AError.message ? AError.message : "");
}

// A local failure (no bus, an unreadable answer), named as sd-bus names errno values.
[[noreturn]] void FailErrno(int ANegErrno) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // ANegErrno arrives negative, as sd-bus reports it, so it is flipped before filling the error;
  // for example -ENOMEM is stored and thrown as ENOMEM.
  sd_bus_error_set_errno(&error, -ANegErrno);
  // Frees the filled error when Fail's exception unwinds this frame, because Fail never returns
  // normally.
  struct TFree {
    sd_bus_error* E;
    ~TFree() { sd_bus_error_free(E); }
  } free{&error};
  Fail(error, -ANegErrno);
}

// sd-bus calls here report failure as a negative errno, which FailErrno turns into an exception;
// zero and positive results pass through untouched.
void Check(int AResult) {
  if (AResult < 0) FailErrno(AResult);
}

// One UDisks2 block object: its device number, the object path of its drive, and whether its file
// system has any mount point.
struct TBlock {
  uint64_t DeviceNumber = 0;
  std::string Drive;
  bool Mounted = false;
};
// The two drive properties that choose between Eject and PowerOff; both default to false when the
// drive object is absent.
struct TDriveInfo {
  bool Ejectable = false;
  bool CanPowerOff = false;
};

template <typename T>
T ReadVariant(sd_bus_message* AMessage, const char* AType) {
  T value{};
  Check(sd_bus_message_enter_container(AMessage, 'v', AType));
  Check(sd_bus_message_read_basic(AMessage, AType[0], &value));
  Check(sd_bus_message_exit_container(AMessage));
  return value;
}

// The mount points of a file system (aay) count; only whether there is one matters.
bool ReadHasMountPoints(sd_bus_message* AMessage) {
  // Opens the variant and then its outer array; each inner byte array is one mount point.
  Check(sd_bus_message_enter_container(AMessage, 'v', "aay"));
  Check(sd_bus_message_enter_container(AMessage, 'a', "ay"));
  // Counts byte arrays until read_array returns 0 at the end of the array; a negative result also
  // ends the loop and is checked right after.
  int count = 0;
  const void* bytes = nullptr;
  std::size_t size = 0;
  int r;
  while ((r = sd_bus_message_read_array(AMessage, 'y', &bytes, &size)) > 0) ++count;
  Check(r);
  Check(sd_bus_message_exit_container(AMessage));
  // The second exit leaves the variant, closing containers in the reverse order of entry.
  Check(sd_bus_message_exit_container(AMessage));
  return count > 0;
}

// Walks the a{oa{sa{sv}}} reply level by level: per object, per interface, per property. Objects
// with the Block interface land in ABlocks and objects with the Drive interface in ADrives, both
// keyed by object path, so an object with both interfaces lands in both maps.
void ReadManagedObjects(sd_bus_message* AReply, std::map<std::string, TBlock>& ABlocks,
                        std::map<std::string, TDriveInfo>& ADrives) {
  Check(sd_bus_message_enter_container(AReply, 'a', "{oa{sa{sv}}}"));
  int object;
  while ((object = sd_bus_message_enter_container(AReply, 'e', "oa{sa{sv}}")) > 0) {
    const char* path = nullptr;
    Check(sd_bus_message_read_basic(AReply, 'o', &path));
    const std::string objectPath = path;
    bool isBlock = false, isDrive = false;
    TBlock block;
    TDriveInfo drive;
    // Mounted comes from the Filesystem interface of the same object, so it joins that object's
    // Block properties in one TBlock.
    Check(sd_bus_message_enter_container(AReply, 'a', "{sa{sv}}"));
    int r;
    while ((r = sd_bus_message_enter_container(AReply, 'e', "sa{sv}")) > 0) {
      const char* interfaceName = nullptr;
      Check(sd_bus_message_read_basic(AReply, 's', &interfaceName));
      const std::string interface = interfaceName;
      // Interfaces may come in any order, so the flags accumulate across all interfaces of the
      // object.
      isBlock |= interface == kBlock;
      isDrive |= interface == kDrive;
      Check(sd_bus_message_enter_container(AReply, 'a', "{sv}"));
      while ((r = sd_bus_message_enter_container(AReply, 'e', "sv")) > 0) {
        const char* nameText = nullptr;
        Check(sd_bus_message_read_basic(AReply, 's', &nameText));
        const std::string name = nameText;
        // A property not listed here is skipped as a whole variant, which keeps the reader aligned
        // on the next dictionary entry.
        if (interface == kBlock && name == "DeviceNumber")
          block.DeviceNumber = ReadVariant<uint64_t>(AReply, "t");
        else if (interface == kBlock && name == "Drive")
          block.Drive = ReadVariant<const char*>(AReply, "o");
        else if (interface == kFilesystem && name == "MountPoints")
          block.Mounted = ReadHasMountPoints(AReply);
        else if (interface == kDrive && name == "Ejectable")
          drive.Ejectable = ReadVariant<int>(AReply, "b") != 0;
        else if (interface == kDrive && name == "CanPowerOff")
          drive.CanPowerOff = ReadVariant<int>(AReply, "b") != 0;
        else
          Check(sd_bus_message_skip(AReply, "v"));
        Check(sd_bus_message_exit_container(AReply));
      }
      // r is 0 at the end of the properties and negative when a read failed.
      Check(r);
      // Leaves the a{sv} array, then the {sa{sv}} entry that held it.
      Check(sd_bus_message_exit_container(AReply));
      Check(sd_bus_message_exit_container(AReply));
    }
    Check(r);
    Check(sd_bus_message_exit_container(AReply));
    Check(sd_bus_message_exit_container(AReply));
    // An object with neither interface is dropped, and so is one with a Filesystem interface but
    // no Block interface, because isBlock stays false.
    if (isBlock) ABlocks[objectPath] = block;
    if (isDrive) ADrives[objectPath] = drive;
  }
  Check(object);
  Check(sd_bus_message_exit_container(AReply));
}

// Calls a method that takes the options dictionary (a{sv}, left empty) and answers nothing.
void CallWithOptions(sd_bus* ABus, const std::string& APath, const char* AInterface, const char* AMember) {
  sd_bus_message* rawCall = nullptr;
  // The new message is handed to TMessagePtr on the next line so it is released on every exit,
  // including the throws from Check.
  Check(sd_bus_message_new_method_call(ABus, &rawCall, kService, APath.c_str(), AInterface, AMember));
  TMessagePtr call(rawCall);
  // Opening and closing with nothing between them sends an empty a{sv} options dictionary.
  Check(sd_bus_message_open_container(call.get(), 'a', "{sv}"));
  Check(sd_bus_message_close_container(call.get()));
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* rawReply = nullptr;
  // Waits up to kCallTimeoutUsec, 60 seconds, for the answer.
  const int r = sd_bus_call(ABus, call.get(), kCallTimeoutUsec, &error, &rawReply);
  // The reply is owned here only so it is released; its body is never read.
  TMessagePtr reply(rawReply);
  if (r < 0) {
    struct TFree {
      sd_bus_error* E;
      ~TFree() { sd_bus_error_free(E); }
    } free{&error};
    Fail(error, 0);
  }
}

}  // namespace

// The message carries AResult twice, once as Return and once inside the parentheses, next to the
// veto type, veto name and error message.
EEjectRequestFailure::EEjectRequestFailure(uint32_t AResult, const std::string& AMethod,
                                           const std::string& AClassName, const std::string& AVetoName,
                                           uint32_t AVetoType, const std::string& AErrorMessage,
                                           std::optional<TEjectFailureCause> ACause)
    : ELastWindowsError(FormatText("Eject request failed. Return=%u Veto=%u \"%s\" (%s %u)", AResult,
                                   AVetoType, AVetoName.c_str(), AErrorMessage.c_str(), AResult),
                        AClassName, AMethod),
      fResult(AResult),
      fVetoName(AVetoName),
      fVetoType(AVetoType),
      fErrorMessage(AErrorMessage) {
  // An explicit cause wins over the veto name, as for the no-bus failure in Eject, where no
  // service exists to supply a name.
  if (ACause) {
    fCause = *ACause;
  } else if (AVetoName == "org.freedesktop.DBus.Error.ServiceUnknown" ||
             AVetoName == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
             AVetoName.rfind("org.freedesktop.DBus.Error.Spawn.", 0) == 0) {
    // rfind with position 0 matches only at the start, so any name that begins with the Spawn
    // prefix counts as a missing disk service.
    fCause = TEjectFailureCause::NoDiskService;
  } else if (AVetoName == "org.freedesktop.UDisks2.Error.DeviceBusy") {
    fCause = TEjectFailureCause::InUse;
  } else {
    // Any other name, including the empty name of a failure that did not come from the service,
    // falls here.
    fCause = TEjectFailureCause::Other;
  }
}

// Tests EEjectableDeviceNotFound before EEjectRequestFailure; any other exception, such as
// std::system_error from stat, maps to Other.
TEjectFailureCause EjectFailureCauseOf(const std::exception& AError) {
  if (dynamic_cast<const EEjectableDeviceNotFound*>(&AError)) return TEjectFailureCause::DiskNotKnown;
  if (const auto* failure = dynamic_cast<const EEjectRequestFailure*>(&AError)) return failure->Cause();
  return TEjectFailureCause::Other;
}

void TEjectRemovableDrive::Eject(const std::string& ADrivePath) {
  struct stat info {};
  // Fails before any bus work when the path cannot be looked at.
  if (::stat(ADrivePath.c_str(), &info) != 0) RaiseLastOSError("Cannot look at " + ADrivePath);
  // st_dev is the device of the file system that holds the path, which is what each Block object's
  // DeviceNumber is compared with.
  const uint64_t deviceNumber = info.st_dev;

  sd_bus* rawBus = nullptr;
  // A failed open returns a negative errno; it is reported with cause NoSystemBus and an empty
  // veto name, since no service answered.
  if (const int opened = sd_bus_open_system(&rawBus); opened < 0) {
    errno = -opened;
    throw EEjectRequestFailure(static_cast<uint32_t>(-opened), kMethod, kClassName, "", 0,
                               "the system message bus cannot be reached: " + SysErrorMessage(-opened),
                               TEjectFailureCause::NoSystemBus);
  }
  // TBusPtr flushes and closes the bus on every exit, including the throws below.
  TBusPtr bus(rawBus);

  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* rawReply = nullptr;
  sd_bus_message* rawCall = nullptr;
  Check(sd_bus_message_new_method_call(bus.get(), &rawCall, kService, kManagerPath,
                                       "org.freedesktop.DBus.ObjectManager", "GetManagedObjects"));
  TMessagePtr call(rawCall);
  // GetManagedObjects on the UDisks2 root answers with every object the service manages in one
  // reply.
  if (sd_bus_call(bus.get(), call.get(), kCallTimeoutUsec, &error, &rawReply) < 0) {
    struct TFree {
      sd_bus_error* E;
      ~TFree() { sd_bus_error_free(E); }
    } free{&error};
    Fail(error, 0);
  }
  TMessagePtr reply(rawReply);
  std::map<std::string, TBlock> blocks;
  std::map<std::string, TDriveInfo> drives;
  ReadManagedObjects(reply.get(), blocks, drives);

  // The last matching block in path order wins, and a Drive path of one character or less, such as
  // "/", counts as no drive.
  std::string drive;
  for (const auto& [path, block] : blocks)
    if (block.DeviceNumber == deviceNumber && block.Drive.size() > 1) drive = block.Drive;
  // No match means the service knows no disk behind this file system.
  if (drive.empty()) throw EEjectableDeviceNotFound();

  // Every mounted file system of the disk goes first: the disk is ejected as a whole.
  for (const auto& [path, block] : blocks)
    if (block.Drive == drive && block.Mounted) CallWithOptions(bus.get(), path, kFilesystem, "Unmount");
  // Reached only when every Unmount succeeded, since a failed one throws. operator[] adds a
  // default entry for a drive missing from the reply, so both flags read false and Eject is
  // chosen; only Ejectable false with CanPowerOff true gives PowerOff.
  const TDriveInfo& driveInfo = drives[drive];
  CallWithOptions(bus.get(), drive, kDrive,
                  !driveInfo.Ejectable && driveInfo.CanPowerOff ? "PowerOff" : "Eject");
}
