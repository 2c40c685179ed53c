/*
 * Runs the driver in-process as a simulated machine: boot prepares a registry hive and calls the
 * driver's DriverEntry, plug creates the headset's physical device object and walks it through
 * AddDevice and start, and later PnP and power requests go out as synchronous IRPs. Clients open
 * device interfaces with createFile and createPin, then issue device controls through sendControl,
 * whose IRPs stay tracked as PendingIrp objects until they complete. The recursive pnpLock guards
 * the single headset node and PnP ordering, while filesLock guards the open-file table and each
 * file's pending set. Removal is deferred until no open file refers to the device object.
 */
#include "Machine.h"

#include <GuidText.h>
#include <SystemFolders.h>
#include <TextConversion.h>
#include <vel/KernelHost.h>

#include <algorithm>
#include <condition_variable>
#include <dlfcn.h>
#include <sstream>

namespace vel::host
{
namespace
{
// Each byte becomes one code unit, so only ASCII text keeps its meaning.
std::wstring widen (const std::string& text) { return std::wstring (text.begin(), text.end()); }

// Any code unit at or above 0x80 becomes '?', so L"ä" narrows to "?".
std::string narrow (const std::wstring& text)
{
    std::string result;
    for (auto c : text)
        result += c < 0x80 ? (char) c : '?';
    return result;
}

// User mode names interfaces "\\?\..." where the kernel says "\??\...".
std::wstring toKernelLink (std::wstring path)
{
    if (path.rfind (L"\\\\?\\", 0) == 0 || path.rfind (L"\\\\.\\", 0) == 0)
        path = L"\\??\\" + path.substr (4);
    return path;
}

// Only the kernel prefix is rewritten, and always to the "\\?\" form.
std::wstring toUserLink (std::wstring link)
{
    if (link.rfind (L"\\??\\", 0) == 0)
        link = L"\\\\?\\" + link.substr (4);
    return link;
}

// Waits for an IRP the host issued and frees it.
struct SyncIrp final : kernel::HostIrpOwner
{
    // done is the wait predicate, so a completion that arrives before wait starts, or a spurious
    // wakeup, is handled correctly.
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    NTSTATUS status = STATUS_PENDING;

    // Records the status under the lock, then frees the IRP; this owner is responsible for the
    // IRP's lifetime.
    void irpCompleted (PIRP irp) override
    {
        {
            std::lock_guard<std::mutex> guard (lock);
            status = irp->IoStatus.Status;
            done = true;
        }
        IoFreeIrp (irp);
        changed.notify_all();
    }

    // Has no timeout: the caller stays blocked until irpCompleted runs.
    NTSTATUS wait()
    {
        std::unique_lock<std::mutex> guard (lock);
        changed.wait (guard, [this] { return done; });
        return status;
    }
};

// The owner lives on this stack frame, which is why the function must wait for completion before
// returning.
NTSTATUS sendSync (PDEVICE_OBJECT target, UCHAR major, UCHAR minor, PFILE_OBJECT file, const std::function<void (PIO_STACK_LOCATION)>& fill = {})
{
    auto* irp = IoAllocateIrp (target->StackSize, FALSE);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;

    SyncIrp owner;
    kernel::setHostIrpOwner (irp, &owner);
    // PnP IRPs start as STATUS_NOT_SUPPORTED, so a minor code that no driver handles reports not
    // supported; every other major starts as success.
    irp->IoStatus.Status = major == IRP_MJ_PNP ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
    // A request made with a file object is marked as coming from user mode; requests without one
    // are marked as kernel mode.
    irp->RequestorMode = file != nullptr ? UserMode : KernelMode;
    auto* stack = IoGetNextIrpStackLocation (irp);
    stack->MajorFunction = major;
    stack->MinorFunction = minor;
    stack->FileObject = file;
    // fill runs after the major, minor and file are set, so it can only add parameters.
    if (fill)
        fill (stack);
    IoCallDriver (target, irp);
    return owner.wait();
}

// Builds extra audio devices to publish alongside the headset: none for a count below 1, one for
// 1, both for 2 or more, each with one enabled interface in KSCATEGORY_AUDIO.
std::vector<PublishedDevice> otherAudioDevices (int count)
{
    const GUID audio = KSCATEGORY_AUDIO;
    const auto guid = platform::guidToString (audio);
    std::vector<PublishedDevice> devices;
    if (count >= 1)
        devices.push_back ({ L"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0257&SUBSYS_17AA2258&REV_1000\\4&2A3E5F1&0&0001",
                             L"IntcAzAudAddService", L"Realtek High Definition Audio",
                             { L"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0257&SUBSYS_17AA2258&REV_1000" }, true,
                             { { audio, L"\\\\?\\hdaudio#func_01&ven_10ec&dev_0257&subsys_17aa2258&rev_1000#4&2a3e5f1&0&0001#" + guid + L"\\elineouttopo", true } } });
    if (count >= 2)
        devices.push_back ({ L"USB\\VID_046D&PID_0825&MI_02\\6&1C5E9D2&0&0002", L"usbaudio", L"USB Audio Device",
                             { L"USB\\VID_046D&PID_0825&REV_0012&MI_02", L"USB\\VID_046D&PID_0825&MI_02" }, true,
                             { { audio, L"\\\\?\\usb#vid_046d&pid_0825&mi_02#6&1c5e9d2&0&0002#" + guid + L"\\global", true } } });
    return devices;
}
} // namespace

//==============================================================================
struct Machine::OpenFile
{
    // The driver holds the address of this embedded FILE_OBJECT, so the OpenFile must stay alive
    // for as long as the driver may use it.
    FILE_OBJECT file {};
    std::wstring fileName;
    // Used to find which open files still block the removal of a device object.
    PDEVICE_OBJECT physicalDeviceObject = nullptr;
    // The top of the device stack, captured when the file is opened.
    PDEVICE_OBJECT target = nullptr;
    std::shared_ptr<OpenFile> related; // a pin's filter, whose file object the pin refers to
    // IRPs still in flight on this file, guarded by filesLock; cancelIo walks this set.
    std::set<PendingIrp*> pending;
};

struct Machine::PendingIrp final : kernel::HostIrpOwner
{
    Machine* machine = nullptr;
    std::shared_ptr<IoRequest> request;
    std::shared_ptr<OpenFile> file;
    PIRP irp = nullptr;
    int references = 1; // the request in flight, plus each canceller at work (under filesLock)

    // onComplete runs before irpFinished, so the request and its buffers are still intact while
    // the callback reads them.
    void irpCompleted (PIRP completed) override
    {
        if (request->onComplete)
            request->onComplete (*request, completed->IoStatus.Status, completed->IoStatus.Information);
        machine->irpFinished (this);
    }
};

struct Machine::HeadsetNode
{
    // statusText indexes its name table by these values, so the order of this list and that table
    // must match.
    enum class State
    {
        started,
        stopped,
        startFailed,
        surpriseRemoved,
        addFailed
    };

    std::shared_ptr<usb::VirtualHeadset> headset;
    PDEVICE_OBJECT physicalDeviceObject = nullptr;
    kernel::PhysicalDeviceInfo info;
    State state = State::started;
    DEVICE_POWER_STATE power = PowerDeviceD0;
};

//==============================================================================
Machine::Machine (Options machineOptions) : options (std::move (machineOptions))
{
    // The driver object and its extension must point at each other before DriverEntry runs.
    driver.DriverExtension = &driverExtension;
    driverExtension.DriverObject = &driver;
    engine = std::make_unique<AudioEngine> (*this);
}

// Destruction powers the machine off: files are closed, the device removed and the driver
// unloaded.
Machine::~Machine() { powerOff(); }

std::wstring Machine::driverServiceKey (const std::wstring& serviceName)
{
    return L"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\" + serviceName;
}

bool Machine::boot (std::string& error)
{
    std::error_code ec;
    std::filesystem::create_directories (options.stateFolder, ec);
    if (ec)
    {
        error = "cannot create the state folder " + options.stateFolder.string() + ": " + ec.message();
        return false;
    }

    // The hive file lives in the state folder, which is why that folder must exist first.
    hive = std::make_unique<kernel::Hive> (platform::hiveFilePath (options.stateFolder));
    const auto serviceKey = driverServiceKey (options.serviceName);
    // The service key and its values are written only on the first boot; an existing key is left
    // as it is.
    if (! hive->keyExists (serviceKey))
    {
        if (! hive->createKey (serviceKey))
        {
            error = "cannot write the registry hive " + hive->file().string() + ": " + hive->lastError();
            return false;
        }
        hive->setValue (serviceKey, kernel::HiveValue::dword (L"Type", 1));
        hive->setValue (serviceKey, kernel::HiveValue::dword (L"Start", 3));
        hive->setValue (serviceKey, kernel::HiveValue::string (L"ImagePath", L"\\SystemRoot\\System32\\drivers\\veldrv.sys"));
    }
    // The hive is installed before the driver loads, so DriverEntry can already read its service
    // key.
    kernel::setRegistryHive (hive.get());

    // A driver entry given in the options is used directly; otherwise it is looked up in a shared
    // library loaded from driverModule.
    auto entry = options.driverEntry;
    if (entry == nullptr)
    {
        moduleHandle = ::dlopen (options.driverModule.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (moduleHandle == nullptr)
        {
            error = "cannot load the driver " + options.driverModule.string() + ": " + ::dlerror();
            return false;
        }
        entry = reinterpret_cast<PDRIVER_INITIALIZE> (::dlsym (moduleHandle, "DriverEntry"));
        if (entry == nullptr)
        {
            error = "the driver " + options.driverModule.string() + " has no DriverEntry";
            return false;
        }
    }

    // registryPath is a member because the UNICODE_STRING built from it points into its buffer and
    // must outlive DriverEntry.
    registryPath = serviceKey;
    UNICODE_STRING path;
    RtlInitUnicodeString (&path, registryPath.c_str());
    RtlInitUnicodeString (&driver.DriverName, L"\\Driver\\veldrv");
    const auto status = entry (&driver, &path);
    if (! NT_SUCCESS (status))
    {
        char text[96];
        std::snprintf (text, sizeof (text), "the driver refused to load (status %08x)", (unsigned) status);
        error = text;
        return false;
    }
    driverLoaded = true;
    return true;
}

// Records the device under its enum key so the driver can read its service, hardware IDs and
// description.
void Machine::registerEnumKey (const kernel::PhysicalDeviceInfo& info, const std::wstring& description)
{
    const auto key = kernel::enumKeyPath (info);
    hive->createKey (key);
    hive->setValue (key, kernel::HiveValue::string (L"Service", options.serviceName));
    hive->setValue (key, kernel::HiveValue::multiString (L"HardwareID", info.hardwareIds));
    hive->setValue (key, kernel::HiveValue::string (L"DeviceDesc", description));
}

bool Machine::plug (usb::HeadsetModel model, const std::string& serialNumber, std::string& error)
{
    // Only one headset node can exist at a time; a node in any state, including one awaiting
    // removal, makes plug refuse.
    std::lock_guard<std::recursive_mutex> lock (pnpLock);
    if (! driverLoaded)
    {
        error = "the driver is not loaded";
        return false;
    }
    if (node != nullptr)
    {
        error = node->state == HeadsetNode::State::surpriseRemoved
                    ? "the last headset is still being removed: close the programs that use it first"
                    : "a headset is already plugged in; unplug it first";
        return false;
    }

    auto headsetDevice = std::make_shared<usb::VirtualHeadset> (model, serialNumber);
    auto fresh = std::make_unique<HeadsetNode>();
    fresh->headset = headsetDevice;
    fresh->physicalDeviceObject = bus.createPhysicalDevice (headsetDevice);
    if (fresh->physicalDeviceObject == nullptr)
    {
        error = "out of memory creating the headset's device object";
        return false;
    }

    wchar_t deviceId[64];
    const auto ids = headsetDevice->ids();
    // Yields an ID of the form "USB\VID_xxxx&PID_yyyy" with four uppercase hex digits each, well
    // within 64 characters.
    std::swprintf (deviceId, 64, L"USB\\VID_%04X&PID_%04X", ids.vendorId, ids.productId);
    fresh->info.deviceId = deviceId;
    fresh->info.instanceKey = widen (serialNumber);
    // The hardware IDs are listed most specific first: the ID with a revision suffix, then the
    // bare ID.
    fresh->info.hardwareIds = { fresh->info.deviceId + L"&REV_0107", fresh->info.deviceId };
    fresh->info.description = widen (std::string (usb::productNameOf (model)));
    kernel::setPhysicalDeviceInfo (fresh->physicalDeviceObject, fresh->info);
    registerEnumKey (fresh->info, fresh->info.description);

    auto* pdo = fresh->physicalDeviceObject;
    // The node is stored before AddDevice, so a failed add or start stays recorded and unplug can
    // still clean it up.
    node = std::move (fresh);

    // A driver that registered no AddDevice is treated as refusing the device.
    const auto added = driverExtension.AddDevice != nullptr ? driverExtension.AddDevice (&driver, pdo) : STATUS_NOT_SUPPORTED;
    if (! NT_SUCCESS (added))
    {
        node->state = HeadsetNode::State::addFailed;
        error = "the driver did not take the headset";
        return false;
    }

    // PnP requests go to the top of the attached stack, not to the physical device object itself.
    const auto started = sendPnpIrp (IoGetAttachedDeviceReference (pdo), IRP_MJ_PNP, IRP_MN_START_DEVICE);
    if (! NT_SUCCESS (started))
    {
        node->state = HeadsetNode::State::startFailed;
        error = "the driver could not start the headset";
        return false;
    }
    DEVICE_CAPABILITIES capabilities {};
    capabilities.Size = sizeof (capabilities);
    // The capabilities answer and its status are both ignored.
    sendSync (IoGetAttachedDeviceReference (pdo), IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES, nullptr,
              [&] (PIO_STACK_LOCATION stack) { stack->Parameters.DeviceCapabilities.Capabilities = &capabilities; });
    node->state = HeadsetNode::State::started;
    return true;
}

NTSTATUS Machine::sendPnpIrp (PDEVICE_OBJECT target, UCHAR major, UCHAR minor, DEVICE_POWER_STATE powerState)
{
    // powerState is only applied to IRP_MJ_POWER requests; PnP requests ignore it.
    return sendSync (target, major, minor, nullptr, [&] (PIO_STACK_LOCATION stack) {
        if (major == IRP_MJ_POWER)
        {
            stack->Parameters.Power.Type = DevicePowerState;
            stack->Parameters.Power.State.DeviceState = powerState;
        }
    });
}

bool Machine::unplug (std::string& error)
{
    std::lock_guard<std::recursive_mutex> lock (pnpLock);
    if (node == nullptr || node->state == HeadsetNode::State::surpriseRemoved)
    {
        error = "no headset is plugged in";
        return false;
    }

    // Unplugging follows a fixed order: the headset is unplugged, surprise removal is sent
    // (skipped when AddDevice failed), interfaces are disabled so createFile stops finding them,
    // and final removal waits for the last open file to close.
    node->headset->unplug();
    auto* pdo = node->physicalDeviceObject;
    if (node->state != HeadsetNode::State::addFailed)
        sendPnpIrp (IoGetAttachedDeviceReference (pdo), IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL);
    kernel::disableDeviceInterfaces (pdo);
    node->state = HeadsetNode::State::surpriseRemoved;
    finishRemovalIfIdle();
    return true;
}

void Machine::finishRemovalIfIdle()
{
    std::lock_guard<std::recursive_mutex> lock (pnpLock);
    // Proceeds only for a node already marked surprise removed; otherwise it does nothing.
    if (node == nullptr || node->state != HeadsetNode::State::surpriseRemoved)
        return;

    auto* pdo = node->physicalDeviceObject;
    {
        std::lock_guard<std::mutex> filesGuard (filesLock);
        for (auto& [id, file] : files)
            if (file->physicalDeviceObject == pdo)
                return; // Windows sends the remove once the last handle is closed
    }

    // The remove is sent only if some device sits above the physical object, that is, if the
    // driver attached to it.
    if (IoGetAttachedDeviceReference (pdo) != pdo)
        sendPnpIrp (IoGetAttachedDeviceReference (pdo), IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE);
    kernel::forgetPhysicalDevice (pdo);
    bus.deletePhysicalDevice (pdo);
    // Resetting the node lets plug accept a new headset.
    node.reset();
}

bool Machine::stopDevice (std::string& error)
{
    std::lock_guard<std::recursive_mutex> lock (pnpLock);
    if (node == nullptr || node->state != HeadsetNode::State::started)
    {
        error = "no started headset to stop";
        return false;
    }
    auto* top = IoGetAttachedDeviceReference (node->physicalDeviceObject);
    // A refused query leaves the node started and sends no stop.
    if (! NT_SUCCESS (sendPnpIrp (top, IRP_MJ_PNP, IRP_MN_QUERY_STOP_DEVICE)))
    {
        error = "the driver refused to stop";
        return false;
    }
    sendPnpIrp (top, IRP_MJ_PNP, IRP_MN_STOP_DEVICE);
    node->state = HeadsetNode::State::stopped;
    return true;
}

bool Machine::startDevice (std::string& error)
{
    std::lock_guard<std::recursive_mutex> lock (pnpLock);
    // Starting is allowed again after a stop or after a failed start.
    if (node == nullptr || (node->state != HeadsetNode::State::stopped && node->state != HeadsetNode::State::startFailed))
    {
        error = "no stopped headset to start";
        return false;
    }
    if (! NT_SUCCESS (sendPnpIrp (IoGetAttachedDeviceReference (node->physicalDeviceObject), IRP_MJ_PNP, IRP_MN_START_DEVICE)))
    {
        node->state = HeadsetNode::State::startFailed;
        error = "the driver could not start the headset";
        return false;
    }
    node->state = HeadsetNode::State::started;
    return true;
}

bool Machine::setDevicePower (DEVICE_POWER_STATE state, std::string& error)
{
    std::lock_guard<std::recursive_mutex> lock (pnpLock);
    if (node == nullptr || node->state != HeadsetNode::State::started)
    {
        error = "no started headset to change power on";
        return false;
    }
    // The IRP's status is ignored, and the new power state is recorded regardless of the result.
    sendPnpIrp (IoGetAttachedDeviceReference (node->physicalDeviceObject), IRP_MJ_POWER, IRP_MN_SET_POWER, state);
    node->power = state;
    return true;
}

// Sends a shutdown to every device the driver registered for one, one after another.
void Machine::systemShutdown()
{
    std::lock_guard<std::recursive_mutex> lock (pnpLock);
    for (auto* device : kernel::shutdownRegistrations())
        sendSync (device, IRP_MJ_SHUTDOWN, 0, nullptr);
}

void Machine::powerOff()
{
    // Stops the engine first so it issues no further requests, then closes the files. Their ids
    // are collected under filesLock and closed outside it, because closeFile takes that lock
    // itself.
    engine->shutdown();

    std::vector<FileId> open;
    {
        std::lock_guard<std::mutex> guard (filesLock);
        for (auto& [id, file] : files)
            open.push_back (id);
    }
    for (auto id : open)
        closeFile (id);

    {
        std::lock_guard<std::recursive_mutex> lock (pnpLock);
        if (node != nullptr)
        {
            auto* pdo = node->physicalDeviceObject;
            // A query remove is sent (its result is ignored), then the node is marked surprise
            // removed so finishRemovalIfIdle can remove it now that no files remain.
            if (node->state != HeadsetNode::State::surpriseRemoved && node->state != HeadsetNode::State::addFailed)
                sendPnpIrp (IoGetAttachedDeviceReference (pdo), IRP_MJ_PNP, IRP_MN_QUERY_REMOVE_DEVICE);
            node->state = HeadsetNode::State::surpriseRemoved;
            finishRemovalIfIdle();
        }
    }

    if (driverLoaded && driver.DriverUnload != nullptr)
        driver.DriverUnload (&driver);
    driverLoaded = false;
    if (moduleHandle != nullptr)
        ::dlclose (moduleHandle);
    moduleHandle = nullptr;
    // The global hive is cleared only if it is still this machine's hive.
    if (kernel::registryHive() == hive.get())
        kernel::setRegistryHive (nullptr);
}

std::shared_ptr<usb::VirtualHeadset> Machine::headset()
{
    std::lock_guard<std::recursive_mutex> lock (pnpLock);
    return node != nullptr ? node->headset : nullptr;
}

//==============================================================================
std::vector<PublishedDevice> Machine::publishedDevices()
{
    // The other devices are built before pnpLock is taken; they do not depend on the node.
    auto devices = otherAudioDevices (options.otherAudioDevices);

    std::lock_guard<std::recursive_mutex> lock (pnpLock);
    if (node == nullptr)
        return devices;

    PublishedDevice headsetDevice;
    headsetDevice.instanceId = node->info.deviceId + L"\\" + node->info.instanceKey;
    headsetDevice.service = options.serviceName;
    headsetDevice.description = node->info.description;
    headsetDevice.hardwareIds = node->info.hardwareIds;
    // A surprise-removed headset is still listed, but as not present, and its interfaces keep
    // their enabled flags.
    headsetDevice.present = node->state != HeadsetNode::State::surpriseRemoved;
    for (auto& record : kernel::deviceInterfaces())
        if (record.physicalDeviceObject == node->physicalDeviceObject)
            headsetDevice.interfaces.push_back ({ record.category, toUserLink (record.symbolicLink), record.enabled });
    devices.push_back (std::move (headsetDevice));
    return devices;
}

NTSTATUS Machine::createFile (const std::wstring& path, FileId& id)
{
    const auto link = toKernelLink (path);
    std::optional<kernel::DeviceInterfaceRecord> found;
    // Matches ignore case, and when several enabled records match, the last one wins.
    for (auto& record : kernel::deviceInterfaces())
        if (record.enabled && vel::platform::equalIgnoringCase (record.symbolicLink, link))
            found = record;
    if (! found)
        return STATUS_OBJECT_NAME_NOT_FOUND;

    auto file = std::make_shared<OpenFile>();
    {
        std::lock_guard<std::recursive_mutex> lock (pnpLock);
        // Only the headset's own device object can be opened, and not once it is awaiting removal.
        if (node == nullptr || node->physicalDeviceObject != found->physicalDeviceObject
            || node->state == HeadsetNode::State::surpriseRemoved)
            return STATUS_NO_SUCH_DEVICE;
        file->physicalDeviceObject = node->physicalDeviceObject;
        file->target = IoGetAttachedDeviceReference (node->physicalDeviceObject);
    }

    // The file name is "\" followed by the reference string, or empty; FileName borrows this
    // string's buffer, so it lives in the OpenFile.
    file->fileName = found->referenceString.empty() ? std::wstring() : L"\\" + found->referenceString;
    file->file.Type = 5;
    file->file.Size = sizeof (FILE_OBJECT);
    file->file.DeviceObject = file->target;
    file->file.FileName.Buffer = file->fileName.data();
    file->file.FileName.Length = (USHORT) (file->fileName.size() * sizeof (WCHAR));
    file->file.FileName.MaximumLength = file->file.FileName.Length;

    // The file enters the table only after the driver accepts the create; on failure the OpenFile
    // is simply dropped.
    const auto status = sendSync (file->target, IRP_MJ_CREATE, 0, &file->file);
    if (! NT_SUCCESS (status))
        return status;

    std::lock_guard<std::mutex> guard (filesLock);
    // Ids only ever increase and are never reused.
    id = nextFile++;
    files[id] = file;
    return STATUS_SUCCESS;
}

NTSTATUS Machine::createPin (FileId filterId, const std::vector<std::uint8_t>& connection, FileId& id)
{
    std::shared_ptr<OpenFile> filter;
    {
        std::lock_guard<std::mutex> guard (filesLock);
        if (auto it = files.find (filterId); it != files.end())
            filter = it->second;
    }
    if (filter == nullptr)
        return STATUS_INVALID_HANDLE;

    auto file = std::make_shared<OpenFile>();
    file->physicalDeviceObject = filter->physicalDeviceObject;
    file->target = filter->target;
    // related keeps the filter's OpenFile, and so the FILE_OBJECT that RelatedFileObject points
    // at, alive even if the filter is closed first.
    file->related = filter;
    file->file.Type = 5;
    file->file.Size = sizeof (FILE_OBJECT);
    file->file.DeviceObject = file->target;
    file->file.RelatedFileObject = &filter->file;

    // The copy stays alive for the whole synchronous create, while the driver reads it through
    // Argument1.
    auto request = connection;
    const auto status = sendSync (file->target, IRP_MJ_CREATE, 0, &file->file,
                                  [&] (PIO_STACK_LOCATION stack) { stack->Parameters.Others.Argument1 = request.data(); });
    if (! NT_SUCCESS (status))
        return status;

    std::lock_guard<std::mutex> guard (filesLock);
    id = nextFile++;
    files[id] = file;
    return STATUS_SUCCESS;
}

void Machine::deviceIoControl (std::shared_ptr<IoRequest> request) { sendControl (std::move (request), UserMode); }

void Machine::kernelDeviceIoControl (std::shared_ptr<IoRequest> request) { sendControl (std::move (request), KernelMode); }

void Machine::sendControl (std::shared_ptr<IoRequest> request, KPROCESSOR_MODE mode)
{
    std::shared_ptr<OpenFile> file;
    {
        std::lock_guard<std::mutex> guard (filesLock);
        if (auto it = files.find (request->file); it != files.end())
            file = it->second;
    }
    // Without a file or an IRP, the request completes at once through onComplete, and nothing is
    // tracked.
    auto* irp = file != nullptr ? IoAllocateIrp (file->target->StackSize, FALSE) : nullptr;
    if (irp == nullptr)
    {
        if (request->onComplete)
            request->onComplete (*request, file == nullptr ? STATUS_INVALID_HANDLE : STATUS_INSUFFICIENT_RESOURCES, 0);
        return;
    }

    // A PendingIrp is freed by whichever holder drops the last reference, in irpFinished or in
    // cancelIo.
    auto* pending = new PendingIrp;
    pending->machine = this;
    pending->request = request;
    pending->file = file;
    pending->irp = irp;
    {
        std::lock_guard<std::mutex> guard (filesLock);
        // Added to the file's pending set before the driver sees the IRP, so cancelIo can find it
        // and irpFinished can erase it.
        file->pending.insert (pending);
    }

    kernel::setHostIrpOwner (irp, pending);
    irp->RequestorMode = mode;
    const auto output = request->output();
    // The driver receives buffer pointers directly: the output through UserBuffer and the input
    // through Type3InputBuffer, with lengths taken from the vectors.
    irp->UserBuffer = output.empty() ? nullptr : output.data();
    irp->IoStatus.Status = STATUS_SUCCESS;
    auto* stack = IoGetNextIrpStackLocation (irp);
    stack->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    stack->FileObject = &file->file;
    stack->Parameters.DeviceIoControl.IoControlCode = request->controlCode;
    stack->Parameters.DeviceIoControl.InputBufferLength = (ULONG) request->input.size();
    stack->Parameters.DeviceIoControl.OutputBufferLength = (ULONG) output.size();
    stack->Parameters.DeviceIoControl.Type3InputBuffer = request->input.empty() ? nullptr : request->input.data();

    // The driver runs in the context of the requesting process, as it does for METHOD_NEITHER.
    auto* previous = kernel::currentUserProcess();
    kernel::setCurrentUserProcess (request->process.get());
    IoCallDriver (file->target, irp);
    // The previous process is restored as soon as IoCallDriver returns; completion may happen
    // later and in another context.
    kernel::setCurrentUserProcess (previous);
}

void Machine::irpFinished (PendingIrp* pending)
{
    bool last = false;
    {
        std::lock_guard<std::mutex> guard (filesLock);
        pending->file->pending.erase (pending);
        pending->irp = pending->irp; // still ours until the last reference goes
        // The in-flight reference is dropped here; a canceller that still holds a reference frees
        // the IRP when it finishes instead.
        last = --pending->references == 0;
    }
    if (last)
    {
        IoFreeIrp (pending->irp);
        delete pending;
    }
}

void Machine::cancelIo (FileId id, std::uint64_t tag)
{
    // A tag of 0 cancels every pending IRP on the file. Each target gets an extra reference under
    // filesLock, so a completion racing with IoCancelIrp cannot free it underneath.
    std::vector<PendingIrp*> targets;
    {
        std::lock_guard<std::mutex> guard (filesLock);
        auto it = files.find (id);
        if (it == files.end())
            return;
        for (auto* pending : it->second->pending)
        {
            if (tag == 0 || pending->request->tag == tag)
            {
                ++pending->references;
                targets.push_back (pending);
            }
        }
    }

    for (auto* pending : targets)
    {
        IoCancelIrp (pending->irp);
        bool last = false;
        {
            std::lock_guard<std::mutex> guard (filesLock);
            last = --pending->references == 0;
        }
        if (last)
        {
            IoFreeIrp (pending->irp);
            delete pending;
        }
    }
}

void Machine::closeFile (FileId id)
{
    // Cancellation is requested but not awaited; IRPs still pending keep their OpenFile alive
    // through their own shared pointers.
    cancelIo (id, 0);

    std::shared_ptr<OpenFile> file;
    {
        std::lock_guard<std::mutex> guard (filesLock);
        auto it = files.find (id);
        if (it == files.end())
            return;
        file = it->second;
        files.erase (it);
    }

    // The file leaves the table before cleanup and close, so no new requests can reach it; cleanup
    // always precedes close.
    sendSync (file->target, IRP_MJ_CLEANUP, 0, &file->file);
    sendSync (file->target, IRP_MJ_CLOSE, 0, &file->file);
    // Closing the last file of a surprise-removed headset triggers its final removal.
    finishRemovalIfIdle();
}

//==============================================================================
std::string Machine::statusText()
{
    std::ostringstream out;
    std::lock_guard<std::recursive_mutex> lock (pnpLock);
    out << "driver: " << (driverLoaded ? "loaded" : "not loaded") << "\n";
    if (node == nullptr)
    {
        out << "headset: none\n";
        return out.str();
    }

    // Indexed by HeadsetNode::State, so the order of these names must match that enum.
    static constexpr const char* stateNames[] = { "started", "stopped", "start failed", "removal pending", "not taken by the driver" };
    const auto& h = *node->headset;
    char ids[32];
    std::snprintf (ids, sizeof (ids), "%04X:%04X", h.ids().vendorId, h.ids().productId);
    // DEVICE_POWER_STATE counts from PowerDeviceUnspecified at 0, so subtracting 1 prints
    // PowerDeviceD0 as "D0".
    out << "headset: " << usb::toString (h.model()) << " (" << ids << ") serial " << narrow (node->info.instanceKey) << ", "
        << stateNames[(int) node->state] << ", power D" << (int) node->power - 1 << "\n";
    out << "device: configuration " << (int) h.configuration() << ", headphones " << h.samplingFrequency (0x01)
        << " Hz, microphone " << h.samplingFrequency (0x82) << " Hz, volume " << h.volume() << "/256 dB, "
        << h.requestLog().size() << " control requests\n";
    // Lists every interface of the headset, disabled ones included, in the user-mode spelling.
    for (auto& record : kernel::deviceInterfaces())
        if (record.physicalDeviceObject == node->physicalDeviceObject)
            out << "interface: " << narrow (toUserLink (record.symbolicLink)) << (record.enabled ? "" : " (disabled)") << "\n";
    {
        std::lock_guard<std::mutex> guard (filesLock);
        out << "open handles: " << files.size() << "\n";
    }
    return out.str();
}
} // namespace vel::host
