/*
 * Serves the registry from two sources. The "/options" node comes from the firmware NVRAM image
 * through NvramFile, and every other node comes from the read-only DeviceTree. Each read of
 * "/options" reads and parses the image again under its lock. A write first converts every change
 * into its stored form, then applies all of them inside one NvramFile::Update. Buffers that may
 * hold the password are wiped on every way out.
 */
#include "platform/Firmware/DeviceTree.h"
#include "platform/Firmware/FirmwareRegistry.h"
#include "platform/Firmware/FirmwareVariables.h"
#include "platform/Firmware/NvramStore.h"

namespace keelward {

// Any object other than CFData takes the text form, unless the name fixes the form.
NvramValueForm NvramFormOfVariable(std::string_view name, CFTypeRef value) {
    if (name == "security-mode") return NvramValueForm::kString;
    if (name == "security-password") return NvramValueForm::kData;
    return CFGetTypeID(value) == CFDataGetTypeID() ? NvramValueForm::kData : NvramValueForm::kString;
}

namespace {

constexpr std::string_view kOptionsNode = "/options";

CFTypeRef MakeData(const std::vector<UInt8>& bytes) {
    return CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size()));
}

class FirmwareRegistry final : public RegistryBackend {
public:
    // Both locations are taken from the environment once, here, so later changes to it are not
    // seen by this backend.
    FirmwareRegistry() : mNvram(NvramImageLocation()), mTree(DeviceTree::FromEnvironment()) {}

    // Creating a missing image and reading it once makes a missing, locked or damaged image fail
    // at open instead of at the first property read.
    kern_return_t Open() override {
        if (const kern_return_t status = mNvram.EnsureExists(); status != kIOReturnSuccess) return status;
        NvramImage image;
        return mNvram.Read(image);
    }

    bool HasNode(std::string_view path) override { return path == kOptionsNode || mTree.HasNode(path); }

    kern_return_t CopyPropertyValue(std::string_view path, std::string_view name, CFTypeRef& out) override {
        out = nullptr;
        if (path != kOptionsNode) {
            const std::optional<std::vector<UInt8>> bytes = mTree.Property(path, name);
            // Device-tree properties always come back as CFData holding the raw file bytes.
            if (bytes) out = MakeData(*bytes);
            return bytes ? kIOReturnSuccess : kIOReturnNotFound;
        }
        NvramImage image;
        if (const kern_return_t status = mNvram.Read(image); status != kIOReturnSuccess) return status;
        // Firmware that applies entries in order ends with the last copy, firmware
        // that looks one up finds the first: when they disagree, no value is true.
        if (!image.CopiesAgree(name)) return kIOReturnBadMedia;
        // CopiesAgree above has ruled out differing copies, so the last copy taken here equals the
        // first.
        std::optional<std::vector<UInt8>> stored = image.StoredValue(name);
        if (!stored) return kIOReturnNotFound;
        const WipeOnExit wipeStored(*stored);
        // The stored bytes of the mode are decoded with a single-byte encoding, one character per
        // byte.
        if (name == "security-mode") {
            out = CFStringCreateWithBytes(kCFAllocatorDefault, stored->data(), static_cast<CFIndex>(stored->size()),
                                          kCFStringEncodingMacRoman, false);
        } else if (name == "security-password") {
            // An escape cut short at the end of the value means the image is damaged, not that the
            // variable is missing.
            std::optional<std::vector<UInt8>> data = NvramUnescapeData(*stored);
            if (!data) return kIOReturnBadMedia;
            const WipeOnExit wipe(*data);
            out = MakeData(*data);
        } else {
            out = MakeData(*stored);
        }
        // A null object after a successful read can only come from a failed Core Foundation
        // creation.
        return out != nullptr ? kIOReturnSuccess : kIOReturnNoMemory;
    }

    // All changes land in one update of the image, so that they land together.
    kern_return_t SetProperties(std::string_view path, std::span<const RegistryPropertyChange> changes) override {
        // The device tree is the firmware's own description of the machine.
        if (path != kOptionsNode) return kIOReturnNotPermitted;
        // The values may hold a password: every copy made here is wiped on the way out.
        struct WipedValues {
            // Holds one entry per change, at the same index, which the Update callback relies on.
            std::vector<std::vector<UInt8>> values;
            ~WipedValues() {
                for (std::vector<UInt8>& bytes : values) Wipe(bytes);
            }
        } stored;
        // Reserving first means push_back never reallocates, so no unwiped copy of an earlier
        // value is left behind.
        stored.values.reserve(changes.size());
        for (const RegistryPropertyChange& change : changes) {
            // Every value is converted before the image is locked, so one bad value rejects the
            // whole batch and nothing is written.
            std::optional<std::vector<UInt8>> bytes = RegistryValueBytes<std::vector<UInt8>>(change.value);
            if (!bytes) return kIOReturnBadArgument;
            const WipeOnExit wipeBytes(*bytes);
            if (NvramFormOfVariable(change.name, change.value) == NvramValueForm::kData) {
                // Escaped data never holds a NUL. A text value that does hold one is refused by
                // SetStoredValue with kIOReturnBadArgument.
                stored.values.push_back(NvramEscapeData(*bytes));
            } else {
                stored.values.push_back(std::move(*bytes));
            }
        }
        // The first failing change ends the callback, and Update then writes nothing. Two changes
        // of one name apply in order, so the later one holds.
        return mNvram.Update([&](NvramImage& image) {
            for (std::size_t i = 0; i < changes.size(); ++i) {
                if (const kern_return_t status = image.SetStoredValue(changes[i].name, stored.values[i]);
                    status != kIOReturnSuccess) {
                    return status;
                }
            }
            return kIOReturnSuccess;
        });
    }

private:
    NvramFile mNvram;
    DeviceTree mTree;
};

}  // namespace

std::shared_ptr<RegistryBackend> MakeFirmwareRegistry() { return std::make_shared<FirmwareRegistry>(); }

}  // namespace keelward
