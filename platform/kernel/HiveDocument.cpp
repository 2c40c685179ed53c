/*
 * Turns the hive text into a map of keys ordered by case-folded path and back again, and answers
 * the key and value queries Hive makes on it. parse must run first. It resets all state and reads
 * sections and value lines, attaching the comment lines above each to what follows. It records
 * every line it drops through problem() and finally adds missing parent keys. Incoming paths are
 * canonicalised by splitPath and folded again by foldPath for each lookup, so spelling only
 * matters for what serialize writes. Because the map orders a key's descendants directly after it,
 * erase and subkeyNames each walk one contiguous range.
 */
#include "HiveDocument.h"

#include "HiveText.h"
#include <TextConversion.h>

#include <algorithm>

namespace vel::kernel
{

namespace
{
constexpr std::string_view fileHeading =
    "; Vel Taro registry hive (plain text; edit with `velhost reg` or by hand while no host runs)";
// Roots are always stored with these long spellings, whichever alias the caller used.
constexpr std::wstring_view machineRoot = L"HKEY_LOCAL_MACHINE";
constexpr std::wstring_view userRoot = L"HKEY_CURRENT_USER";

// Also strips a trailing carriage return, so files with CRLF line ends read the same as LF ones.
std::string_view trimmed (std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix (1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix (1);
    return s;
}

// Every backslash starts a new part, so empty parts survive. "\Registry\Machine" yields an empty
// first part, then "Registry" and "Machine", and a trailing backslash yields an empty last part
// that isValidComponent refuses.
std::vector<std::wstring_view> splitComponents (std::wstring_view text)
{
    std::vector<std::wstring_view> parts;
    while (true)
    {
        const auto slash = text.find (L'\\');
        parts.push_back (text.substr (0, slash));
        if (slash == std::wstring_view::npos)
            return parts;
        text.remove_prefix (slash + 1);
    }
}

// Besides empty, "." and "..", a name is refused for any control character (below space, DEL and
// the C1 range), any surrogate unit, or a value above the Unicode range.
bool isValidComponent (std::wstring_view name)
{
    if (name.empty() || name == L"." || name == L"..")
        return false;
    return std::all_of (name.begin(), name.end(),
                        [] (wchar_t wc)
                        {
                            const auto c = static_cast<std::uint32_t> (wc);
                            return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0) && c <= 0x10FFFF &&
                                   !(c >= 0xD800 && c <= 0xDFFF);
                        });
}

// A header that a person broke while editing: the values under it must not slide into the key above.
bool looksLikeKeyHeader (std::string_view line)
{
    // Lower-cases ASCII letters only, which is all the markers below need; parse never passes an
    // empty line, which front() and back() rely on.
    std::string lower (line);
    std::transform (lower.begin(), lower.end(), lower.begin(),
                    [] (char c) { return static_cast<char> (c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return line.front() == '[' || line.back() == ']' || lower.find ("hkey_") != std::string::npos ||
           lower.find ("hklm") != std::string::npos || lower.find ("hkcu") != std::string::npos ||
           lower.find ("\\registry\\") != std::string::npos;
}

// Keeps at most 60 characters and turns anything outside printable ASCII into '?', including each
// byte of a multi-byte UTF-8 character, adding "..." when it cuts.
std::string printableExcerpt (std::string_view line)
{
    constexpr std::size_t maxLength = 60;
    std::string out;
    for (std::size_t i = 0; i < line.size() && i < maxLength; ++i)
        out += (line[i] >= 0x20 && line[i] < 0x7F) ? line[i] : '?';
    if (line.size() > maxLength)
        out += "...";
    return out;
}
} // namespace

//==============================================================================
// Key paths

std::optional<HiveDocument::Path> HiveDocument::splitPath (std::wstring_view keyPath)
{
    // splitComponents always returns at least one part, so parts[0] exists even for an empty path,
    // which then fails because no root matches.
    auto parts = splitComponents (keyPath);
    Path path;
    std::size_t first = 1;
    const auto root = vel::platform::foldCase (parts[0]);
    // Only the kernel form starts with an empty part, and it needs a third part to name the root;
    // an unknown third part leaves path empty, so the path is refused below.
    if (root.empty() && parts.size() >= 3 && vel::platform::foldCase (parts[1]) == L"registry")
    {
        // The stand-in has one user, so \Registry\User is that user's hive.
        const auto kernelRoot = vel::platform::foldCase (parts[2]);
        if (kernelRoot == L"machine")
            path.emplace_back (machineRoot);
        else if (kernelRoot == L"user")
            path.emplace_back (userRoot);
        first = 3;
    }
    else if (root == L"hklm" || root == L"hkey_local_machine")
    {
        path.emplace_back (machineRoot);
    }
    else if (root == L"hkcu" || root == L"hkey_current_user")
    {
        path.emplace_back (userRoot);
    }
    if (path.empty())
        return std::nullopt;

    // first skips the parts already used for the root: one for the HKLM-style roots, three for the
    // \Registry form.
    for (std::size_t i = first; i < parts.size(); ++i)
    {
        if (!isValidComponent (parts[i]))
            return std::nullopt;
        path.emplace_back (parts[i]);
    }
    return path;
}

// Inverse of splitPath for canonical paths: {HKEY_LOCAL_MACHINE, Software} gives
// "HKEY_LOCAL_MACHINE\Software".
std::wstring HiveDocument::joinPath (const Path& path)
{
    std::wstring out;
    for (const auto& part : path)
        out += (out.empty() ? L"" : L"\\") + part;
    return out;
}

// Folded paths are the map keys, so two spellings that differ only in letter case reach the same
// entry.
HiveDocument::FoldedPath HiveDocument::foldPath (const Path& path)
{
    FoldedPath folded;
    folded.reserve (path.size());
    for (const auto& part : path)
        folded.push_back (vel::platform::foldCase (part));
    return folded;
}

//==============================================================================
// Reading and writing the text

void HiveDocument::problem (std::size_t lineNumber, std::string_view what, std::string_view line)
{
    // A file of garbage would otherwise bury the one message that matters under a warning per line.
    constexpr std::size_t maxListed = 20;
    // problemCount keeps counting past the limit so parse can say how many problems were left out.
    if (++problemCount <= maxListed)
        problemList.push_back ("line " + std::to_string (lineNumber) + ": " + std::string (what) + ": " +
                               printableExcerpt (line));
}

void HiveDocument::parse (std::string_view text)
{
    // Parsing replaces all earlier content, so a document object can be parsed again.
    keys.clear();
    trailingComments.clear();
    problemList.clear();
    problemCount = 0;

    if (text.starts_with ("\xEF\xBB\xBF"))
        text.remove_prefix (3);

    // Splits at newline characters only; a final line without a newline is kept, and a text ending
    // in a newline gives no extra empty line.
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();)
    {
        const auto end = std::min (text.find ('\n', start), text.size());
        lines.push_back (text.substr (start, end - start));
        start = end + 1;
    }

    Key* current = nullptr;
    // Keyed by the key's address, which stays valid because std::map does not move elements when
    // others are inserted; a key named in two sections keeps one entry, so repeats are caught
    // across sections too.
    std::map<std::pair<const Key*, std::wstring>, std::size_t> valueIndex; // finds repeated names
    // Set after an unreadable header so later values are reported with the reason they were
    // dropped instead of being filed under the previous key.
    bool dropping = false;                                                 // values here have no key to go to
    // Comment lines wait here until the next value or key header takes them; any left at the end
    // become trailingComments.
    std::vector<std::string> comments;

    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        const auto lineNumber = i + 1;
        const auto line = trimmed (lines[i]);
        // The heading test comes before the ';' test below, so the heading serialize writes is
        // skipped instead of piling up as a comment with each rewrite.
        if (line.empty() || line == fileHeading || line == "Windows Registry Editor Version 5.00" || line == "REGEDIT4")
            continue;

        if (line.front() == ';')
        {
            comments.emplace_back (line);
            continue;
        }

        if (line.front() == '"' || line.front() == '@')
        {
            std::string joined (line);
            // While the helper says the value continues, the trimmed text loses its last character
            // and gets the next trimmed line appended; lineNumber keeps naming the first line of
            // the value.
            while (hivetext::continuesOnNextLine (joined) && i + 1 < lines.size())
            {
                joined = std::string (trimmed (joined));
                joined.pop_back();
                joined += trimmed (lines[++i]);
            }
            auto value = hivetext::parseValue (joined);
            // An unreadable value is dropped, but the comments above it stay pending for whatever
            // comes next.
            if (!value)
            {
                problem (lineNumber, "cannot read this value", joined);
                continue;
            }
            if (current == nullptr)
            {
                problem (lineNumber,
                         dropping ? "value under an unreadable key name was dropped"
                                  : "value outside any key was dropped",
                         joined);
                continue;
            }
            auto folded = vel::platform::foldCase (value->name);
            // The first occurrence keeps its position and its name's spelling; a later one
            // overwrites only type and data and adds its comments.
            if (auto [seen, isNew] = valueIndex.try_emplace ({current, folded}, current->values.size()); !isNew)
            {
                problem (lineNumber, "value appears twice in its key; the later one is kept", joined);
                auto& same = current->values[seen->second];
                same.value.type = value->type;
                same.value.data = std::move (value->data);
                same.comments.insert (same.comments.end(), comments.begin(), comments.end());
            }
            else
            {
                current->values.push_back ({std::move (*value), std::move (folded), std::move (comments)});
            }
            comments.clear();
            continue;
        }

        // The size test rules out "[]"; a header that is not exact UTF-8 or not a valid path falls
        // through to the damaged-header check.
        if (line.front() == '[' && line.back() == ']' && line.size() > 2)
        {
            const auto name = vel::platform::fromUtf8Exactly (line.substr (1, line.size() - 2));
            if (auto path = name ? splitPath (*name) : std::nullopt)
            {
                bool created = false;
                // A key named in two sections continues in its existing entry, so the values of
                // both sections end up together.
                current = &obtain (*path, created);
                dropping = false;
                current->comments.insert (current->comments.end(), comments.begin(), comments.end());
                comments.clear();
                continue;
            }
        }

        // A damaged header clears current so the values after it are dropped rather than joining
        // the key above; any other unreadable line leaves current as it was.
        if (looksLikeKeyHeader (line))
        {
            problem (lineNumber, "cannot read this key name; the values below it are dropped", line);
            current = nullptr;
            dropping = true;
        }
        else
        {
            problem (lineNumber, "cannot read this line", line);
        }
    }
    trailingComments = std::move (comments);
    // Adds one summary for the problems beyond the listed ones: 25 problems give 20 entries plus
    // "and 5 more lines that could not be read".
    if (problemCount > problemList.size())
        problemList.push_back ("and " + std::to_string (problemCount - problemList.size()) +
                               " more lines that could not be read");
    // Runs last so every key read from the file has its ancestors in the map; without them
    // subkeyNames, which lists only entries one level down, would miss intermediate keys.
    addParents();
}

void HiveDocument::addParents()
{
    std::vector<Path> missing;
    // Starts at two components because roots need no entry. Missing paths are gathered first and
    // inserted afterwards. A parent needed by several keys is listed more than once, and obtain
    // simply finds it the second time, keeping the spelling of the first.
    for (const auto& [folded, key] : keys)
        for (std::size_t n = 2; n < key.spelling.size(); ++n)
            if (keys.find (FoldedPath (folded.begin(), folded.begin() + static_cast<long> (n))) == keys.end())
                missing.emplace_back (key.spelling.begin(), key.spelling.begin() + static_cast<long> (n));
    for (const auto& path : missing)
    {
        bool created = false;
        obtain (path, created);
    }
}

std::string HiveDocument::serialize() const
{
    std::string out (fileHeading);
    out += '\n';
    // Sections come out in the map's order of folded paths, so a rewrite sorts keys that the file
    // held in another order.
    for (const auto& [folded, key] : keys)
    {
        // Roots always exist; they get a section only when something is stored in it.
        if (key.spelling.size() == 1 && key.values.empty() && key.comments.empty())
            continue;
        // Each section is a blank line, the key's comments, then the header in the stored spelling
        // and its values with their comments.
        out += '\n';
        for (const auto& comment : key.comments)
            out += comment + '\n';
        out += '[' + vel::platform::toUtf8 (joinPath (key.spelling)) + "]\n";
        for (const auto& stored : key.values)
        {
            for (const auto& comment : stored.comments)
                out += comment + '\n';
            out += hivetext::formatValue (stored.value) + '\n';
        }
    }
    // A blank line separates the trailing comments from the last section.
    if (!trailingComments.empty())
        out += '\n';
    for (const auto& comment : trailingComments)
        out += comment + '\n';
    return out;
}

//==============================================================================
// Keys and values

HiveDocument::Key* HiveDocument::find (const Path& path)
{
    // Any spelling of the path finds the entry; a root is found only once it has been given an
    // entry.
    auto it = keys.find (foldPath (path));
    return it == keys.end() ? nullptr : &it->second;
}

const HiveDocument::Key* HiveDocument::find (const Path& path) const
{
    auto it = keys.find (foldPath (path));
    return it == keys.end() ? nullptr : &it->second;
}

HiveDocument::Key& HiveDocument::obtain (const Path& path, bool& created)
{
    // try_emplace leaves an existing entry untouched, so the spelling a key was first stored with
    // is kept.
    auto [it, inserted] = keys.try_emplace (foldPath (path));
    if (inserted)
        it->second.spelling = path;
    // ORs in the new result, so one flag passed through several calls tells whether any of them
    // added a key.
    created = created || inserted;
    return it->second;
}

bool HiveDocument::exists (const Path& path) const
{
    // Roots count as present without an entry; splitPath guarantees the first component is one of
    // them.
    return path.size() == 1 || find (path) != nullptr;
}

bool HiveDocument::create (const Path& path)
{
    // Roots always exist, whether or not they have a section yet.
    bool created = false;
    // Starts at two components so roots are never added. For HKLM\A\B it obtains HKLM\A, then
    // HKLM\A\B, and returns true if either was new.
    for (std::size_t n = 2; n <= path.size(); ++n)
        obtain (Path (path.begin(), path.begin() + static_cast<long> (n)), created);
    return created;
}

bool HiveDocument::erase (const Path& path)
{
    const auto folded = foldPath (path);
    auto it = keys.find (folded);
    if (it == keys.end())
        return false;
    // Each longer path that begins with the same components sorts after the key and before any
    // path that differs earlier. The loop therefore removes the key and its whole subtree and
    // stops at the first path outside it.
    while (it != keys.end() && it->first.size() >= folded.size() &&
           std::equal (folded.begin(), folded.end(), it->first.begin()))
        it = keys.erase (it);
    return true;
}

std::vector<std::wstring> HiveDocument::subkeyNames (const Path& path) const
{
    std::vector<std::wstring> names;
    const auto folded = foldPath (path);
    // upper_bound skips the key itself, even when a root has no entry. The walk stops at the first
    // entry outside the subtree and keeps only entries exactly one component longer.
    for (auto it = keys.upper_bound (folded); it != keys.end(); ++it)
    {
        if (it->first.size() <= folded.size() || !std::equal (folded.begin(), folded.end(), it->first.begin()))
            break;
        if (it->first.size() == folded.size() + 1)
            names.push_back (it->second.spelling.back());
    }
    return names;
}

std::wstring HiveDocument::storedName (const Path& path) const
{
    // For a key with no entry, such as a root never stored, the name falls back to the requested
    // component, which for roots is the long form splitPath put there.
    if (const auto* key = find (path))
        return key->spelling.back();
    return path.back();
}

const HiveValue* HiveDocument::findValue (const Path& path, std::wstring_view name) const
{
    const auto* key = find (path);
    if (key == nullptr)
        return nullptr;
    // Value names match through their folded form, so any letter case finds the value.
    const auto folded = vel::platform::foldCase (name);
    for (const auto& stored : key->values)
        if (stored.folded == folded)
            return &stored.value;
    return nullptr;
}

std::vector<HiveValue> HiveDocument::values (const Path& path) const
{
    std::vector<HiveValue> out;
    if (const auto* key = find (path))
        for (const auto& stored : key->values)
            out.push_back (stored.value);
    return out;
}

bool HiveDocument::setValue (const Path& path, const HiveValue& value)
{
    bool created = false;
    // obtain gives a root an entry the first time a value is set on it, and serialize then writes
    // that root as a section.
    auto& key = obtain (path, created);
    const auto folded = vel::platform::foldCase (value.name);
    for (auto& stored : key.values)
    {
        if (stored.folded != folded)
            continue;
        if (stored.value.type == value.type && stored.value.data == value.data)
            return false;
        // Like Windows, an update keeps the name as it was first spelled.
        stored.value.type = value.type;
        stored.value.data = value.data;
        return true;
    }
    // A new value goes to the end of the key's list with no comments.
    key.values.push_back ({value, folded, {}});
    return true;
}

bool HiveDocument::removeValue (const Path& path, std::wstring_view name)
{
    auto* key = find (path);
    if (key == nullptr)
        return false;
    const auto folded = vel::platform::foldCase (name);
    auto it = std::find_if (key->values.begin(), key->values.end(),
                            [&] (const auto& stored) { return stored.folded == folded; });
    if (it == key->values.end())
        return false;
    // A person's note above the value may be about its neighbours too; it stays in the key.
    auto& heir = std::next (it) != key->values.end() ? std::next (it)->comments : key->comments;
    heir.insert (heir.begin(), it->comments.begin(), it->comments.end());
    key->values.erase (it);
    return true;
}

} // namespace vel::kernel
