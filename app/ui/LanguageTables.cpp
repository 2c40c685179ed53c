/*
 * Reads three text tables from one XML file, one entry per child element of each language's
 * element. It also reads the chosen language number from a second XML file, whose default element
 * setLanguage later rewrites. The free functions act on one function-local static instance, with
 * paths taken from getAppFile.
 */
#include "LanguageTables.h"

#include "AppFolder.h"

namespace vel::ui
{

namespace
{
std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file)
{
    if (!file.existsAsFile())
        return nullptr;

    return juce::XmlDocument::parse (file);
}

// Entry n is the n-th child's full text, so the element order in the file fixes the numbering; a
// missing element gives an empty table.
juce::StringArray readTable (const juce::XmlElement& root, const juce::String& tag)
{
    juce::StringArray texts;
    if (auto* table = root.getChildByName (tag))
        for (auto* entry : table->getChildIterator())
            texts.add (entry->getAllSubText());

    return texts;
}
} // namespace

void LanguageTables::load (const juce::File& textsFile, const juce::File& choiceFile)
{
    chineseTexts.clear();
    englishTexts.clear();
    spanishTexts.clear();

    if (auto root = parseFile (textsFile))
    {
        chineseTexts = readTable (*root, "chinese");
        englishTexts = readTable (*root, "english");
        spanishTexts = readTable (*root, "spanish");
    }

    // Reset before the choice is read, so a missing file or default element leaves Chinese; a
    // non-numeric choice parses as 0, which tableFor also serves from the Chinese table.
    current = chinese;

    if (auto root = parseFile (choiceFile))
        if (auto* choice = root->getChildByName ("default"))
            current = choice->getAllSubText().trim().getIntValue();
}

// Any number other than english or spanish, such as 0 or 7, maps to the Chinese table.
const juce::StringArray& LanguageTables::tableFor (int language) const noexcept
{
    if (language == english)
        return englishTexts;
    if (language == spanish)
        return spanishTexts;
    return chineseTexts;
}

juce::String LanguageTables::getText (int index) const
{
    // StringArray answers an empty text for an index outside the table.
    return tableFor (current)[index];
}

int LanguageTables::getNumEntries (int language) const
{
    return tableFor (language).size();
}

void LanguageTables::setLanguage (int number, const juce::File& choiceFile)
{
    current = number;

    auto root = parseFile (choiceFile);
    if (root == nullptr)
        return;

    auto* choice = root->getChildByName ("default");
    if (choice == nullptr)
        return;

    choice->deleteAllChildElements();
    choice->addTextElement (juce::String (number));

    juce::XmlElement::TextFormat format;
    format.lineWrapLength = 60;
    format.newLineChars = "\r\n";

    // The old file is removed and the whole document is written anew, with CRLF line ends and
    // lines wrapped at 60 characters.
    choiceFile.deleteFile();
    if (!choiceFile.getParentDirectory().createDirectory())
        return;

    root->writeTo (choiceFile, format);
}

LanguageTables& getLanguages()
{
    static LanguageTables tables;
    return tables;
}

void loadLanguages()
{
    getLanguages().load (getAppFile ("setting/lang.xml"), getAppFile ("setting/lang-set.xml"));
}

juce::String getLangText (int index)
{
    return getLanguages().getText (index);
}

void setLanguage (int number)
{
    getLanguages().setLanguage (number, getAppFile ("setting/lang-set.xml"));
}

} // namespace vel::ui
