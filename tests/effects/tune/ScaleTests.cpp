// The corrector's musical rules: which pitch classes a key and scale hold, which note a pitch is
// pulled to, and that a pitch wavering between two notes keeps its note.
#include "MusicalScale.h"
#include "NoteChooser.h"
#include "TuneParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

namespace vel::effects
{
namespace
{
struct ScaleCase
{
    const char* what;
    int key;
    ScaleKind kind;
    std::set<int> pitchClasses; // C = 0
};

class ScaleMembers : public testing::TestWithParam<ScaleCase>
{
};

// Checks all 128 note numbers, so membership has to repeat in every octave through note % 12, and
// both a missing note and an extra one fail. For example, with DMajor note 61 (pitch class 1) must
// be a member and note 60 must not.
TEST_P (ScaleMembers, HoldExactlyTheScalesNotesInEveryOctave)
{
    const auto& c = GetParam();
    const MusicalScale scale (c.key, c.kind);
    for (int note = 0; note < 128; ++note)
        EXPECT_EQ (scale.contains (note), c.pitchClasses.count (note % 12) == 1) << "note " << note;
}

// The rows cover a relative pair that holds the same notes (A minor and C major) and keys whose
// scale passes C, such as B major, which reaches pitch classes 1 and 3. Membership must therefore
// be counted from the key modulo 12.
INSTANTIATE_TEST_SUITE_P (
    Scales, ScaleMembers,
    testing::Values (ScaleCase{"CMajor", 0, ScaleKind::major, {0, 2, 4, 5, 7, 9, 11}},
                     ScaleCase{"AMinorIsCMajorsNotes", 9, ScaleKind::naturalMinor, {0, 2, 4, 5, 7, 9, 11}},
                     ScaleCase{"DMajor", 2, ScaleKind::major, {2, 4, 6, 7, 9, 11, 1}},
                     ScaleCase{"BMajorWrapsPastC", 11, ScaleKind::major, {11, 1, 3, 4, 6, 8, 10}},
                     ScaleCase{"GMajorPentatonic", 7, ScaleKind::majorPentatonic, {7, 9, 11, 2, 4}},
                     ScaleCase{"EMinorPentatonic", 4, ScaleKind::minorPentatonic, {4, 7, 9, 11, 2}},
                     ScaleCase{"AHarmonicMinor", 9, ScaleKind::harmonicMinor, {9, 11, 0, 2, 4, 5, 8}},
                     ScaleCase{"FSharpChromatic", 6, ScaleKind::chromatic, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}),
    [] (const auto& info) { return std::string (info.param.what); });

// One nearestNote case: a fractional pitch in semitones on the note-number scale, and the member
// it must map to.
struct NearestCase
{
    const char* what;
    int key;
    ScaleKind kind;
    float pitch;
    int expected;
};

class NearestNote : public testing::TestWithParam<NearestCase>
{
};

// nearestNote is asked with no history, so only distance decides. This differs from NoteChooser,
// which keeps its last note.
TEST_P (NearestNote, IsTheClosestMember)
{
    const auto& c = GetParam();
    EXPECT_EQ (MusicalScale (c.key, c.kind).nearestNote (c.pitch), c.expected);
}

INSTANTIATE_TEST_SUITE_P (
    Pitches, NearestNote,
    testing::Values (NearestCase{"chromaticJustBelowHalf", 0, ScaleKind::chromatic, 69.49f, 69},
                     NearestCase{"chromaticJustAboveHalf", 0, ScaleKind::chromatic, 69.51f, 70},
                     NearestCase{"chromaticFlatOfTheNote", 0, ScaleKind::chromatic, 68.7f, 69},
                     NearestCase{"majorTieGoesDown", 0, ScaleKind::major, 61.0f, 60},
                     NearestCase{"majorAboveTheGap", 0, ScaleKind::major, 61.2f, 62},
                     NearestCase{"majorSemitoneStepEF", 0, ScaleKind::major, 64.6f, 65},
                     NearestCase{"pentatonicFToE", 0, ScaleKind::majorPentatonic, 65.0f, 64},
                     NearestCase{"pentatonicPastTheMiddleToG", 0, ScaleKind::majorPentatonic, 65.6f, 67},
                     NearestCase{"minorPentatonicThirdGapLow", 0, ScaleKind::minorPentatonic, 61.4f, 60},
                     NearestCase{"minorPentatonicThirdGapHigh", 0, ScaleKind::minorPentatonic, 61.6f, 63},
                     NearestCase{"aMinorPentatonicAboveA", 9, ScaleKind::minorPentatonic, 70.0f, 69},
                     NearestCase{"bassVoiceOctave", 2, ScaleKind::major, 40.3f, 40},
                     NearestCase{"harmonicMinorLeadingTone", 9, ScaleKind::harmonicMinor, 67.6f, 68}),
    [] (const auto& info) { return std::string (info.param.what); });

// The first call, at 60.4, sets the chooser's note to 60. The vibrato then swings at most 0.45 of
// the hysteresis around the midpoint 60.5. That stays inside the half-hysteresis margin needed to
// switch, so all 2000 calls must keep 60.
TEST (NoteChooser, AHeldPitchWaveringAcrossTheMiddleKeepsOneNote)
{
    const MusicalScale chromatic;
    NoteChooser chooser;
    chooser.choose (chromatic, 60.4f);
    std::set<int> chosen;
    // Vibrato almost as wide as the hysteresis, around the point halfway between C4 and C#4.
    const float depth = 0.45f * NoteChooser::defaultHysteresis;
    for (int i = 0; i < 2000; ++i)
        chosen.insert (chooser.choose (chromatic, 60.5f + depth * std::sin (0.05f * float (i))));
    EXPECT_EQ (chosen, std::set<int>{60});
}

// The switch point lies half the hysteresis past the midpoint, in the direction of travel. Going
// up needs more than 60.5 + margin to reach 61; once on 61, the chooser holds it until the pitch
// falls below 60.5 − margin. Each ±0.02 probe sits just on either side of one threshold.
TEST (NoteChooser, MovesOnOnceTheNextNoteIsClearlyNearer)
{
    const MusicalScale chromatic;
    NoteChooser chooser;
    const float margin = NoteChooser::defaultHysteresis / 2.0f;
    EXPECT_EQ (chooser.choose (chromatic, 60.0f), 60);
    EXPECT_EQ (chooser.choose (chromatic, 60.5f + margin - 0.02f), 60);
    EXPECT_EQ (chooser.choose (chromatic, 60.5f + margin + 0.02f), 61);
    EXPECT_EQ (chooser.choose (chromatic, 60.5f - margin + 0.02f), 61);
    EXPECT_EQ (chooser.choose (chromatic, 60.5f - margin - 0.02f), 60);
    // A jump far away goes straight to the nearest note there.
    EXPECT_EQ (chooser.choose (chromatic, 67.1f), 67);
}

// Hysteresis only protects a note that is still a member. When the scale passed in no longer holds
// the current note, the plain nearest member of the new scale is taken. reset then clears the
// state to NoteChooser::none.
TEST (NoteChooser, ANoteTheNewScaleLacksIsDroppedAtOnce)
{
    NoteChooser chooser;
    EXPECT_EQ (chooser.choose (MusicalScale (0, ScaleKind::chromatic), 61.0f), 61);
    // C# is not in C major; 61.0 is equally near C and D, and the tie goes down.
    EXPECT_EQ (chooser.choose (MusicalScale (0, ScaleKind::major), 61.0f), 60);
    chooser.reset();
    EXPECT_EQ (chooser.getCurrentNote(), NoteChooser::none);
}

// The plug-in's lists are typed out for the host; they must name what the signal path does.
TEST (TuneParameters, ChoiceListsFollowTheScaleTables)
{
    // The key list shown to the host must match keyNames entry by entry and in order, because the
    // parameter's index is used as a position in that table.
    const auto& keys = tuneParameters[tuneKey].choices;
    ASSERT_EQ (keys.size(), keyNames.size());
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_STREQ (keys.begin()[i], keyNames[i]);

    const auto& scales = tuneParameters[tuneScale].choices;
    ASSERT_EQ (scales.size(), scaleShapes.size());
    for (size_t i = 0; i < scales.size(); ++i)
        EXPECT_STREQ (scales.begin()[i], scaleShapes[i].name);
    // The scale maximum equals the last index of scaleShapes, so every shape can be chosen and no
    // index falls past the table. A key maximum of 11 gives the twelve keys 0 to 11.
    EXPECT_EQ (tuneParameters[tuneScale].maximum, float (scaleShapes.size() - 1));
    EXPECT_EQ (tuneParameters[tuneKey].maximum, 11.0f);
}
} // namespace
} // namespace vel::effects
