// The hive file's content in memory: keys in a tree ordered by their folded names, each with its
// values, plus the comments a person wrote by hand so that a rewrite keeps them.
#pragma once

#include "Hive.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel::kernel
{

class HiveDocument
{
public:
    // Components of a key path as spelled, the root first as HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER.
    using Path = std::vector<std::wstring>;

    static std::optional<Path> splitPath (std::wstring_view keyPath);
    static std::wstring joinPath (const Path& path);

    // Reads what can be read; every line it had to give up is listed in problems().
    void parse (std::string_view text);
    std::string serialize() const;

    bool isDamaged() const noexcept { return !problemList.empty(); }
    const std::vector<std::string>& problems() const noexcept { return problemList; }

    bool exists (const Path& path) const;
    bool create (const Path& path); // true when anything was added
    bool erase (const Path& path);  // with its subkeys; false when absent
    std::vector<std::wstring> subkeyNames (const Path& path) const;
    std::wstring storedName (const Path& path) const;

    const HiveValue* findValue (const Path& path, std::wstring_view name) const;
    std::vector<HiveValue> values (const Path& path) const;
    bool setValue (const Path& path, const HiveValue& value); // true when the stored value changed
    bool removeValue (const Path& path, std::wstring_view name);

private:
    struct StoredValue
    {
        HiveValue value;
        std::wstring folded;               // of the name, compared far more often than changed
        std::vector<std::string> comments; // the lines above it in the file
    };

    struct Key
    {
        Path spelling;
        std::vector<StoredValue> values;
        std::vector<std::string> comments;
    };

    using FoldedPath = std::vector<std::wstring>;
    static FoldedPath foldPath (const Path& path);

    Key* find (const Path& path);
    const Key* find (const Path& path) const;
    Key& obtain (const Path& path, bool& created);
    void addParents();
    void problem (std::size_t lineNumber, std::string_view what, std::string_view line);

    std::map<FoldedPath, Key> keys;
    std::vector<std::string> trailingComments;
    std::vector<std::string> problemList;
    std::size_t problemCount = 0;
};

} // namespace vel::kernel
