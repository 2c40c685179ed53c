// The user-interface texts in Chinese, English and Spanish, looked up by entry number in the
// language the user chose. One process-wide set is loaded before the first window is built.
#pragma once

#include <juce_core/juce_core.h>

namespace vel::ui
{

class LanguageTables
{
public:
    static constexpr int chinese = 1;
    static constexpr int english = 2;
    static constexpr int spanish = 3;

    // Fills the three tables from the texts file and takes the chosen language from the choice
    // file. Whatever cannot be read stays empty (texts) or Chinese (the choice).
    void load (const juce::File& textsFile, const juce::File& choiceFile);

    // Entry index of the current language; empty when the table has no such entry.
    juce::String getText (int index) const;

    int getCurrentLanguage() const noexcept { return current; }

    // Makes number the current language and writes it into the choice file. A choice file that is
    // missing or unreadable is left alone, so the change lasts only for this run.
    void setLanguage (int number, const juce::File& choiceFile);

    int getNumEntries (int language) const;

private:
    const juce::StringArray& tableFor (int language) const noexcept;

    juce::StringArray chineseTexts, englishTexts, spanishTexts;
    int current = chinese;
};

// The process-wide tables, read from "setting/lang.xml" and "setting/lang-set.xml" next to the
// executable.
LanguageTables& getLanguages();
void loadLanguages();
juce::String getLangText (int index);
void setLanguage (int number);

} // namespace vel::ui
