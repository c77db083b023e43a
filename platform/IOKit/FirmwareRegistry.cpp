// The default registry: the options node is the firmware NVRAM image, the other
// nodes come from the device tree.
#include <keelward/platform/CoreFoundation/CFRuntimeInternal.h>
#include <keelward/platform/IOKit/DeviceTree.h>
#include <keelward/platform/IOKit/FirmwareVariables.h>
#include <keelward/platform/IOKit/NvramStore.h>
#include <keelward/platform/IOKit/RegistryBackend.h>

namespace keelward {

// Two names have a fixed form whatever the value's type; every other name follows the value: a
// data object is stored as data (escaped), anything else as a string. A string given for
// "security-password" is still escaped as data.
NvramValueForm NvramFormOfVariable(std::string_view name, CFTypeRef value) {
    if (name == "security-mode") return NvramValueForm::kString;
    if (name == "security-password") return NvramValueForm::kData;
    return CFGetTypeID(value) == CFDataGetTypeID() ? NvramValueForm::kData : NvramValueForm::kString;
}

namespace {

// The only path served from the NVRAM image; every other path goes to the device tree.
constexpr std::string_view kOptionsNode = "/options";

// The bytes of a string (Mac OS Roman, the firmware's encoding) or data object.
std::optional<std::vector<UInt8>> BytesOf(CFTypeRef value) {
    // Returns nullopt when the value is neither a data object nor a string, or when a character
    // has no Mac OS Roman form.
    if (const CFDataObject* data = CFDataFromRef(value)) return data->bytes;
    if (const CFStringObject* string = CFStringFromRef(value)) {
        std::optional<std::string> text = CFEncodeCharacters(string->characters, kCFStringEncodingMacRoman);
        if (!text) return std::nullopt;
        return std::vector<UInt8>(text->begin(), text->end());
    }
    return std::nullopt;
}

// CFDataCreate copies the bytes, so the returned object does not depend on `bytes` and belongs to
// the caller.
CFTypeRef MakeData(const std::vector<UInt8>& bytes) {
    return CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size()));
}

class FirmwareRegistry final : public RegistryBackend {
public:
    // The image location is resolved once, here, so later changes to the environment are not seen
    // by this instance.
    FirmwareRegistry() : nvram_(NvramImageLocation()), tree_(DeviceTree::FromEnvironment()) {}

    // Creates the image if it is missing, then reads and parses it only to prove it is usable; the
    // parsed image is discarded.
    kern_return_t Open() override {
        if (const kern_return_t status = nvram_.EnsureExists(); status != kIOReturnSuccess) return status;
        NvramImage image;
        return nvram_.Read(image);
    }

    // The options node exists even before Open has created the image.
    bool HasNode(std::string_view path) override { return path == kOptionsNode || tree_.HasNode(path); }

    // Device-tree properties always come back as data. The options node is reread under the
    // store's lock on every call, and a read failure reads as no property.
    CFTypeRef CopyProperty(std::string_view path, std::string_view name) override {
        if (path != kOptionsNode) {
            const std::optional<std::vector<UInt8>> bytes = tree_.Property(path, name);
            return bytes ? MakeData(*bytes) : nullptr;
        }
        NvramImage image;
        if (nvram_.Read(image) != kIOReturnSuccess) return nullptr;
        const std::optional<std::vector<UInt8>> stored = image.StoredValue(name);
        if (!stored) return nullptr;
        // Only these two names are decoded; any other variable comes back as raw data, even one
        // written as a string.
        if (name == "security-mode") {
            return CFStringCreateWithBytes(kCFAllocatorDefault, stored->data(), static_cast<CFIndex>(stored->size()),
                                           kCFStringEncodingMacRoman, false);
        }
        // Undoes the escaping SetProperties applied to the data form; bytes that fail to unescape
        // read as no property.
        if (name == "security-password") {
            const std::optional<std::vector<UInt8>> data = NvramUnescapeData(*stored);
            return data ? MakeData(*data) : nullptr;
        }
        return MakeData(*stored);
    }

    kern_return_t SetProperty(std::string_view path, std::string_view name, CFTypeRef value) override {
        const RegistryPropertyChange change{std::string(name), value};
        return SetProperties(path, std::span(&change, 1));
    }

    // All changes land in one update of the image, so that they land together.
    kern_return_t SetProperties(std::string_view path, std::span<const RegistryPropertyChange> changes) override {
        // The device tree is the firmware's own description of the machine.
        if (path != kOptionsNode) return kIOReturnNotPermitted;
        // Every value is converted before the store is touched, so one unusable value returns
        // kIOReturnBadArgument with no lock taken; stored[i] belongs to changes[i].
        std::vector<std::vector<UInt8>> stored;
        stored.reserve(changes.size());
        for (const RegistryPropertyChange& change : changes) {
            std::optional<std::vector<UInt8>> bytes = BytesOf(change.value);
            if (!bytes) return kIOReturnBadArgument;
            if (NvramFormOfVariable(change.name, change.value) == NvramValueForm::kData) {
                bytes = NvramEscapeData(*bytes);
            }
            stored.push_back(std::move(*bytes));
        }
        // The first SetStoredValue failure ends the lambda, and Update returns that status without
        // writing anything. Changes are applied in order, so a name given twice ends with its
        // later value.
        return nvram_.Update([&](NvramImage& image) {
            for (std::size_t i = 0; i < changes.size(); ++i) {
                if (const kern_return_t status = image.SetStoredValue(changes[i].name, stored[i]);
                    status != kIOReturnSuccess) {
                    return status;
                }
            }
            return kIOReturnSuccess;
        });
    }

private:
    NvramFile nvram_;
    DeviceTree tree_;
};

}  // namespace

// Each call builds a separate instance; installing it is left to the caller.
std::shared_ptr<RegistryBackend> MakeFirmwareRegistry() { return std::make_shared<FirmwareRegistry>(); }

}  // namespace keelward
