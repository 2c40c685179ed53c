// The language tables: which table answers for each choice, what a damaged file gives, how the
// choice file is rewritten, and that the shipped texts are complete in every language.
#include "LanguageTables.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

using vel::ui::LanguageTables;
using vel::uitest::ScratchFolder;

namespace
{
// Entry b holds nested markup, which the choice cases expect read as flattened text, so "one
// <i>nested</i>" gives "one nested"; the root is named "any", so its name is not checked.
const char* const textsXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<any>
  <chinese><a>中文零</a><b>中文<i>一</i></b></chinese>
  <english><a>zero</a><b>one <i>nested</i></b></english>
  <spanish><a>cero</a><b>uno</b></spanish>
</any>)";

const char* const choiceEnglish = "<?xml version=\"1.0\"?>\n<choice><default>2</default></choice>\n";
const char* const choiceSpanish = "<?xml version=\"1.0\"?>\n<choice><default>3</default></choice>\n";

class LanguageFiles : public ::testing::Test
{
protected:
    // Both files lie in the scratch folder, so each test starts with neither file present.
    juce::File texts() const { return scratch.getFolder().getChildFile ("setting/lang.xml"); }
    juce::File choice() const { return scratch.getFolder().getChildFile ("setting/lang-set.xml"); }

    void write (const juce::File& file, const char* utf8) const
    {
        // The setting folder is created first, since the scratch folder starts empty.
        file.getParentDirectory().createDirectory();
        file.replaceWithText (juce::String::fromUTF8 (utf8));
    }

    ScratchFolder scratch;
    LanguageTables tables;
};

// One row: the choice file's text, the language number expected, and the expected text of entry 1.
struct ChoiceCase
{
    const char* fileContent; // nullptr: no choice file
    int expectedLanguage;
    const char* expectedEntry1;
};

// Gives each parameter a readable name in failure messages, with a null file shown as "(no file)".
void PrintTo (const ChoiceCase& param, std::ostream* out)
{
    *out << (param.fileContent != nullptr ? param.fileContent : "(no file)");
}

class LanguageChoice : public LanguageFiles, public ::testing::WithParamInterface<ChoiceCase>
{
};
} // namespace

TEST_P (LanguageChoice, PicksTheTableTheFileNames)
{
    const auto& param = GetParam();
    write (texts(), textsXml);
    if (param.fileContent != nullptr)
        write (choice(), param.fileContent);

    tables.load (texts(), choice());

    EXPECT_EQ (tables.getCurrentLanguage(), param.expectedLanguage);
    EXPECT_EQ (tables.getText (1), juce::String (juce::CharPointer_UTF8 (param.expectedEntry1)));
}

// The default is read as a whole number with surrounding spaces ignored; 7 is kept as the language
// yet the texts come from the Chinese table; no default, text that is not XML, or no file all give
// language 1.
INSTANTIATE_TEST_SUITE_P (Choices, LanguageChoice,
                          ::testing::Values (ChoiceCase{"<r><default>2</default></r>", 2, "one nested"},
                                             ChoiceCase{"<r><default>3</default></r>", 3, "uno"},
                                             ChoiceCase{"<r><default>1</default></r>", 1, "中文一"},
                                             ChoiceCase{"<r><default>7</default></r>", 7, "中文一"},
                                             ChoiceCase{"<r><default> 2 </default></r>", 2, "one nested"},
                                             ChoiceCase{"<r><other>2</other></r>", 1, "中文一"},
                                             ChoiceCase{"not xml at all", 1, "中文一"},
                                             ChoiceCase{nullptr, 1, "中文一"}));

// With no texts file the English table has 0 entries, and text that is not XML also gives empty
// texts.
TEST_F (LanguageFiles, MissingOrBrokenTextsGiveEmptyTexts)
{
    write (choice(), choiceEnglish);

    tables.load (texts(), choice());
    EXPECT_EQ (tables.getText (0), juce::String());
    EXPECT_EQ (tables.getNumEntries (LanguageTables::english), 0);

    write (texts(), "lang.xml, but not XML");
    tables.load (texts(), choice());
    EXPECT_EQ (tables.getText (0), juce::String());
}

// Spanish is chosen but absent from the file, so only its table is empty and English still has its
// one entry.
TEST_F (LanguageFiles, MissingLanguageElementEmptiesOnlyThatTable)
{
    write (texts(), "<lang><chinese><a>零</a></chinese><english><a>zero</a></english></lang>");
    write (choice(), choiceSpanish);
    tables.load (texts(), choice());

    EXPECT_EQ (tables.getText (0), juce::String());
    EXPECT_EQ (tables.getNumEntries (LanguageTables::english), 1);
}

// With two entries, indexes 2 and -1 lie outside the table and give empty text.
TEST_F (LanguageFiles, EntriesBeyondTheTableAreEmpty)
{
    write (texts(), textsXml);
    write (choice(), choiceEnglish);
    tables.load (texts(), choice());

    EXPECT_EQ (tables.getText (2), juce::String());
    EXPECT_EQ (tables.getText (-1), juce::String());
    EXPECT_EQ (tables.getText (0), "zero");
}

// The original root name and the extra "keep" element must survive; only the default's text
// changes, and a fresh reader must see language 2.
TEST_F (LanguageFiles, SetLanguageRewritesTheChoiceFile)
{
    write (texts(), textsXml);
    write (choice(), "<?xml version=\"1.0\"?>\n<my-root><default>1</default><keep>x</keep></my-root>\n");
    tables.load (texts(), choice());

    tables.setLanguage (2, choice());
    EXPECT_EQ (tables.getText (0), "zero");

    const auto written = choice().loadFileAsString();
    EXPECT_TRUE (written.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << written;
    EXPECT_TRUE (written.contains ("\r\n"));
    EXPECT_FALSE (written.replace ("\r\n", "").contains ("\n")) << "every line ends in CR LF";

    auto root = juce::XmlDocument::parse (written);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "my-root");
    EXPECT_EQ (root->getChildByName ("default")->getAllSubText(), "2");
    EXPECT_NE (root->getChildByName ("keep"), nullptr);

    LanguageTables reread;
    reread.load (texts(), choice());
    EXPECT_EQ (reread.getCurrentLanguage(), 2);
}

// With no choice file, none is created; with one lacking a default, it is left exactly as written;
// in both cases the language still changes for this run.
TEST_F (LanguageFiles, SetLanguageWithoutAUsableChoiceFileChangesOnlyThisRun)
{
    write (texts(), textsXml);
    tables.load (texts(), choice());

    tables.setLanguage (3, choice());
    EXPECT_EQ (tables.getText (0), "cero");
    EXPECT_FALSE (choice().exists());

    write (choice(), "<r><nodefault/></r>");
    tables.setLanguage (2, choice());
    EXPECT_EQ (choice().loadFileAsString(), "<r><nodefault/></r>");
}

TEST (ShippedTexts, EveryEntryTheInterfaceUsesIsTranslated)
{
    const auto setting = vel::uitest::getSourceContentFolder().getChildFile ("setting");
    LanguageTables tables;
    tables.load (setting.getChildFile ("lang.xml"), setting.getChildFile ("lang-set.xml"));

    // Entries left out of this list are not checked.
    const int used[] = {1,  2,  3,  4,  6,  7,  8,  9,  10, 11, 12, 14, 15, 16, 20, 24, 25, 26, 27, 28, 29, 30,
                        31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 44, 46, 47, 48, 49, 50, 52, 53, 54, 55};

    for (int language : {LanguageTables::chinese, LanguageTables::english, LanguageTables::spanish})
    {
        // Every language must have as many entries as the Chinese table.
        EXPECT_EQ (tables.getNumEntries (language), tables.getNumEntries (LanguageTables::chinese));
        // An empty file means nothing is written, as the previous test shows, so the shipped
        // choice file stays as it is.
        tables.setLanguage (language, {});
        for (int entry : used)
            EXPECT_TRUE (tables.getText (entry).trim().isNotEmpty()) << "language " << language << ", entry " << entry;
    }

    // Checked after the loop, so this is the Spanish text of entry 53, which must start with the
    // https scheme.
    EXPECT_TRUE (tables.getText (53).startsWith ("https://"));
}
