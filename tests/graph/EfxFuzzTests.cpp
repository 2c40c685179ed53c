// Damaged effect files against the reader, for a bounded time (VEL_FUZZ_SECONDS, default 3; seed
// from VEL_FUZZ_SEED, else the clock, printed so a failure can be replayed). Files start from a
// realistic graph document and are cut, bit-flipped, read with the wrong key, or enciphered
// properly around damaged text: numbers far out of range, state blocks claiming more bytes than
// they hold, nesting thousands of levels deep, broken UTF-8. The reader must answer with one of
// its two failure texts or a "FILTERGRAPH" element, must leave the caller's element alone when it
// fails, and nothing may read or write out of bounds (the sanitized build stops at the first).
#include "EfxDamage.h"
#include "EfxFile.h"
#include "GraphXmlFields.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vel::graphtest
{
namespace
{
using namespace vel::engine;

constexpr EfxKey key{0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe, 0x01, 0x23, 0x45, 0x67};
constexpr EfxKey otherKey{0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe, 0x01, 0x23, 0x45, 0x66};

// A document shaped as the application writes one: two I/O nodes and an effect with a state and
// bus layouts, window attributes, and connections between them.
juce::String seedDocument()
{
    juce::XmlElement graph ("FILTERGRAPH");
    const char* names[] = {"Mic", "Out", "VT Tone"};
    for (int i = 0; i < 3; ++i)
    {
        auto* filter = graph.createNewChildElement ("FILTER");
        filter->setAttribute ("uid", i + 1);
        filter->setAttribute ("x", 0.5);
        filter->setAttribute ("y", 0.05 + 0.45 * i);
        filter->setAttribute ("uiLastX_Normal", 120);
        filter->setAttribute ("uiLastY_Normal", 80);
        filter->setAttribute ("uiopen_Normal", 0);
        auto* plugin = filter->createNewChildElement ("PLUGIN");
        plugin->setAttribute ("name", names[i]);
        plugin->setAttribute ("format", i < 2 ? "Internal" : "VST3");
        plugin->setAttribute ("uid", "1a2b3c4d");
        plugin->setAttribute ("numInputs", 2);
        plugin->setAttribute ("numOutputs", 2);
        juce::MemoryBlock state;
        for (int b = 0; b < 40 * i; ++b)
            state.append (&b, 1);
        filter->createNewChildElement ("STATE")->addTextElement (state.toBase64Encoding());
        auto* layout = filter->createNewChildElement ("LAYOUT");
        for (const char* direction : {"INPUTS", "OUTPUTS"})
        {
            auto* bus = layout->createNewChildElement (direction)->createNewChildElement ("BUS");
            bus->setAttribute ("index", 0);
            bus->setAttribute ("layout", "L R");
        }
    }
    for (int channel = 0; channel < 2; ++channel)
    {
        auto* connection = graph.createNewChildElement ("CONNECTION");
        connection->setAttribute ("srcFilter", 1);
        connection->setAttribute ("srcChannel", 0);
        connection->setAttribute ("dstFilter", 3);
        connection->setAttribute ("dstChannel", channel);
    }
    return graph.toString();
}

// What a reader of the application does with a graph it got: every field through the checked
// readers, which must refuse what they cannot represent.
void readEveryField (const juce::XmlElement& graph)
{
    for (const auto* filter : graph.getChildWithTagNameIterator ("FILTER"))
    {
        GraphXmlFields::parseNodeId (filter->getStringAttribute ("uid"));
        GraphXmlFields::parseInt (filter->getStringAttribute ("uiLastX_Normal"));
        if (const auto* state = filter->getChildByName ("STATE"))
            if (const auto block = GraphXmlFields::parseState (state->getAllSubText()))
            {
                ASSERT_LE ((int) block->getSize(), state->getAllSubText().length());
            }
        if (const auto* layout = filter->getChildByName ("LAYOUT"))
            for (const auto* direction : layout->getChildIterator())
                for (const auto* bus : direction->getChildIterator())
                    GraphXmlFields::parseChannel (bus->getStringAttribute ("index"));
    }
    for (const auto* connection : graph.getChildWithTagNameIterator ("CONNECTION"))
        for (const char* name : {"srcFilter", "dstFilter"})
            if (const auto id = GraphXmlFields::parseNodeId (connection->getStringAttribute (name)))
            {
                ASSERT_NE (*id, 0u);
            }
}

TEST (EfxFuzz, DamagedFilesFailWithTheReadersTextsAndLeaveTheGraphAlone)
{
    const auto seed = fuzzSeed();
    std::printf ("VEL_FUZZ_SEED=%llu\n", (unsigned long long) seed);
    DamageMaker damage (seed);
    const EfxCipher cipher (key);
    const auto seedText = seedDocument();

    int runs = 0, readOk = 0, readFileErrors = 0, notAGraph = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (fuzzSeconds());
    while (std::chrono::steady_clock::now() < end)
    {
        auto text = seedText;
        for (auto steps = damage.below (3); steps > 0; --steps)
            text = damage.damageText (text);
        auto bytes = encipherText (text, damage.chance (10) ? otherKey : key);
        if (damage.chance (40))
            damage.damageBytes (bytes);
        if (damage.chance (5))
        {
            // Plain text that is not UTF-8, properly enciphered.
            juce::MemoryBlock raw (text.toRawUTF8(), text.getNumBytesAsUTF8());
            if (raw.getSize() > 0)
                raw[(int) damage.below (raw.getSize())] = (char) (0x80 | damage.below (128));
            bytes = cipher.encipher (raw.getData(), raw.getSize());
        }

        auto previous = std::make_unique<juce::XmlElement> ("PREVIOUS");
        auto* previousAddress = previous.get();
        const auto result = EfxFile::decipher (bytes, cipher, previous);
        ++runs;

        if (result.wasOk())
        {
            ++readOk;
            ASSERT_NE (previous.get(), previousAddress);
            ASSERT_TRUE (previous->hasTagName ("FILTERGRAPH"));
            readEveryField (*previous);
            continue;
        }

        ASSERT_EQ (previous.get(), previousAddress) << "a failed read replaced the caller's graph";
        const auto message = result.getErrorMessage();
        ASSERT_TRUE (message == EfxFile::readFileError || message == EfxFile::notAGraphError) << message;
        (message == EfxFile::readFileError ? readFileErrors : notAGraph)++;
    }

    std::printf ("runs %d: read %d, \"%s\" %d, \"%s\" %d\n", runs, readOk, EfxFile::readFileError, readFileErrors,
                 EfxFile::notAGraphError, notAGraph);
    // Each way out must have been taken, or the damage did not reach the reader's checks.
    EXPECT_GT (readOk, 0);
    EXPECT_GT (readFileErrors, 0);
    EXPECT_GT (notAGraph, 0);
}

} // namespace
} // namespace vel::graphtest
