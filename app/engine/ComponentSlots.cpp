/*
 * Holds the application's component slots in one function-local static object and fills them from
 * VST3 bundles in the installation's comps folder. loadComponents asks the bundle for its own
 * descriptions, picks the one whose name matches the kind, and creates a separate instance for
 * each target slot. Each slot is then prepared at 44100 Hz and 512-sample blocks. Loading failures
 * are collected as text, with each message listed only once, and a slot that cannot be filled is
 * left empty. releaseComponents empties the slots on the message thread before the static object
 * is destroyed at exit.
 */
#include "ComponentSlots.h"

#include "AppFolder.h"

#include <array>
#include <optional>

namespace vel::engine
{

namespace
{
// This rate is used both to create the instances and to prepare them for the first time;
// prepareEqualiser later replaces it for the equaliser.
constexpr double startSampleRate = 44100.0;

// The name must match a description reported by the bundle, and it is also the name the
// application shows. The bundle name is the file inside the comps folder.
struct ComponentKind
{
    const char* name;
    const char* bundleName;
    int uid;
};

constexpr ComponentKind equaliserKind{"VT-MP", "EQ2.vst3", 0x78938729};
constexpr ComponentKind noiseReducerKind{"VT-DN", "RX 6 Voice De-noise.vst3", 0x78938712};

// Built on the first call to slots() and destroyed at process exit.
struct Slots
{
    ComponentSlot equaliser;
    // Indexed by the NoiseSlot value, a to d giving 0 to 3.
    std::array<ComponentSlot, 4> noise;
    ComponentSlot voiceChanger;
};

Slots& slots()
{
    static Slots all;
    return all;
}

juce::File bundleOf (const ComponentKind& kind)
{
    return ui::getAppFile ("comps").getChildFile (kind.bundleName);
}

// Used only for display and storage, never for creating an instance. It always claims 2 inputs and
// 2 outputs and points at the bundle's full path.
juce::PluginDescription shownDescriptionOf (const ComponentKind& kind)
{
    juce::PluginDescription d;
    d.name = kind.name;
    d.descriptiveName = kind.name;
    d.pluginFormatName = "VST3";
    d.category = "dn";
    d.manufacturerName = "VT";
    d.version = "1.0";
    d.fileOrIdentifier = bundleOf (kind).getFullPathName();
    d.uniqueId = d.deprecatedUid = kind.uid;
    d.numInputChannels = 2;
    d.numOutputChannels = 2;
    return d;
}

// The description the bundle gives of itself, the only one the VST3 host accepts.
std::optional<juce::PluginDescription> describeBundle (juce::VST3PluginFormat& format, const ComponentKind& kind,
                                                       juce::String& error)
{
    // Checking that the file exists first gives a clearer message than an empty result from the
    // format.
    const auto bundle = bundleOf (kind);
    if (!bundle.exists())
    {
        error = juce::String (kind.name) + " is missing: there is no " + bundle.getFullPathName() + ".";
        return std::nullopt;
    }

    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    // The first description whose name equals the kind's name is used; any others in the bundle
    // are ignored.
    for (auto* d : found)
        if (d->name == kind.name)
            return *d;

    // The message tells an empty or unreadable bundle apart from one that only holds plug-ins with
    // other names.
    error = juce::String (kind.name) + " could not be read from " + bundle.getFullPathName() +
            (found.isEmpty() ? ": it holds no plug-in the host can load." : ": it holds another plug-in.");
    return std::nullopt;
}

// Fills each slot with a new instance of the component; slots it cannot fill are emptied.
void fillSlots (juce::VST3PluginFormat& format, const ComponentKind& kind,
                std::initializer_list<ComponentSlot*> targets, juce::StringArray& errors)
{
    juce::String error;
    // The bundle is described once, and that description is shared by all target slots. Each slot
    // still gets its own instance.
    const auto description = describeBundle (format, kind, error);

    for (auto* slot : targets)
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;
        if (description)
        {
            instance = format.createInstanceFromDescription (*description, startSampleRate, ComponentSlot::maxBlockSize,
                                                             error);
        }
        // setInstance is called even with a null instance, so a failed slot is emptied. In that
        // case it also drops the shown description and keeps a default one.
        slot->setInstance (std::move (instance), shownDescriptionOf (kind));
        if (!slot->isLoaded() && error.isNotEmpty())
            errors.addIfNotAlreadyThere (description ? juce::String (kind.name) + ": " + error : error);
    }
}
} // namespace

ComponentSlot& getEqualiserSlot()
{
    return slots().equaliser;
}

ComponentSlot& getNoiseSlot (NoiseSlot which)
{
    return slots().noise[(size_t) which];
}

ComponentSlot& getVoiceChangerSlot()
{
    return slots().voiceChanger;
}

juce::File getEqualiserBundle()
{
    return bundleOf (equaliserKind);
}

juce::File getNoiseReducerBundle()
{
    return bundleOf (noiseReducerKind);
}

juce::String loadComponents()
{
    juce::VST3PluginFormat format;
    juce::StringArray errors;
    auto& all = slots();

    fillSlots (format, equaliserKind, {&all.equaliser}, errors);
    // Preparing right after filling is harmless for an empty slot, because prepareToPlay does
    // nothing there. The voice-changer slot is neither filled nor prepared here.
    all.equaliser.prepareToPlay (startSampleRate, ComponentSlot::maxBlockSize);

    fillSlots (format, noiseReducerKind, {&all.noise[0], &all.noise[1], &all.noise[2], &all.noise[3]}, errors);
    for (auto& slot : all.noise)
        slot.prepareToPlay (startSampleRate, ComponentSlot::maxBlockSize);

    return errors.joinIntoString ("\n");
}

void releaseComponents()
{
    auto& all = slots();
    for (auto& slot : all.noise)
        slot.clear();
    all.voiceChanger.clear();
    all.equaliser.clear();
}

void prepareEqualiser (double sampleRate)
{
    // Only the rate changes; the block size stays at the components' 512 samples.
    getEqualiserSlot().prepareToPlay (sampleRate, ComponentSlot::maxBlockSize);
}

void setDenoiseStrength (int percent)
{
    // Example: 50 gives 0.5 × 0.8 = 0.4. An input of 150 clamps to 100 and gives 0.8, and -5 gives
    // 0.
    const float value = (float) juce::jlimit (0, 100, percent) / 100.0f * 0.8f;
    auto& slot = getNoiseSlot (NoiseSlot::d);
    // The results are ignored, so with slot D empty, or with fewer parameters, nothing happens.
    slot.setParameterValue (denoiseThresholdParameter, value);
    slot.setParameterValue (denoiseStrengthParameter, value);
}

void setDenoiseParameter (float value)
{
    // The value is passed on as given, without the 0.8 scaling or clamping that setDenoiseStrength
    // applies.
    getNoiseSlot (NoiseSlot::d).setParameterValue (denoiseStrengthParameter, value);
}

} // namespace vel::engine
