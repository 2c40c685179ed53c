/*
 * Implements the value helpers and the Hive calls. Each call validates its key path, then runs one
 * locked cycle over the hive file through transact: read, parse, operate, and write back if
 * needed. Every public call binds a CallReport to the object's error, status, warning and backup
 * fields, so the call starts by resetting them and any step can record a failure there. An
 * operation lambda inspects or edits the parsed HiveDocument and answers unchanged, changed or
 * failed. Only changed leads to a rewrite of the file, and that rewrite is preceded by a copy of
 * the original text when parsing had to drop lines.
 */
#include "Hive.h"

#include "HiveDocument.h"
#include "HiveFileLock.h"
#include "HiveText.h"
#include <TextConversion.h>

#include <cstring>
#include <functional>

namespace vel::kernel
{

//==============================================================================
// Values

HiveValue HiveValue::dword (std::wstring name, std::uint32_t value)
{
    // Copies the number's bytes in the host's own byte order into a four-byte buffer; asDword
    // reads them back the same way.
    HiveValue v;
    v.name = std::move (name);
    v.type = REG_DWORD;
    v.data.resize (sizeof (value));
    std::memcpy (v.data.data(), &value, sizeof (value));
    return v;
}

HiveValue HiveValue::string (std::wstring name, const std::wstring& text, ULONG type)
{
    HiveValue v;
    v.name = std::move (name);
    v.type = type;
    // Sizes the buffer one unit past the text and zero-fills it, so the last unit is the
    // terminator; for "ab" the data is three wchar_t units: a, b and zero.
    v.data.resize ((text.size() + 1) * sizeof (wchar_t), 0);
    std::memcpy (v.data.data(), text.data(), text.size() * sizeof (wchar_t));
    return v;
}

HiveValue HiveValue::multiString (std::wstring name, const std::vector<std::wstring>& texts)
{
    // Each text gets its own zero and string() adds one more, so {"a", "b"} becomes a, zero, b,
    // zero, zero, and an empty list becomes a single zero unit.
    std::wstring units;
    for (const auto& text : texts)
        units += text + L'\0';
    return string (std::move (name), units, REG_MULTI_SZ);
}

std::optional<std::uint32_t> HiveValue::asDword() const
{
    // Only a REG_DWORD of exactly four bytes converts; any other size or type gives nullopt rather
    // than a partial read.
    if (type != REG_DWORD || data.size() != sizeof (std::uint32_t))
        return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy (&value, data.data(), sizeof (value));
    return value;
}

std::optional<std::wstring> HiveValue::asString() const
{
    // A byte count that is not a whole number of wchar_t units is refused, and REG_MULTI_SZ is not
    // accepted here.
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || data.size() % sizeof (wchar_t) != 0)
        return std::nullopt;
    std::wstring units (data.size() / sizeof (wchar_t), L'\0');
    std::memcpy (units.data(), data.data(), data.size());
    // Like a driver reading the value, stop at the first terminator, if any.
    return units.substr (0, units.find (L'\0'));
}

//==============================================================================
// One locked read-modify-write of the file

namespace
{
// The answer an operation lambda gives to transact: unchanged ends the call successfully without
// writing, changed makes transact write the document back, and failed ends it with false after the
// lambda has recorded why.
enum class Outcome
{
    unchanged,
    changed,
    failed,
};

// Refers to the Hive object's own fields, so a helper that fails records the reason directly in
// the state that lastError(), lastStatus(), warnings() and lastBackup() report.
struct CallReport
{
    std::string& error;
    Hive::Status& status;
    std::vector<std::string>& warnings;
    std::filesystem::path& backup;

    // Called at the start of every public call through checkedPath, so those accessors describe
    // only the most recent call.
    void reset()
    {
        error.clear();
        status = Hive::Status::ok;
        warnings.clear();
        backup.clear();
    }

    // Returns failed so a lambda can record the reason and produce its outcome in one return
    // statement.
    Outcome fail (Hive::Status why, std::string text)
    {
        status = why;
        error = std::move (text);
        return Outcome::failed;
    }
};

std::string quoted (const std::wstring& text)
{
    return "\"" + vel::platform::toUtf8 (text) + "\"";
}

// Resets the report, then canonicalises the path; on nullopt the report already holds invalidPath
// and a message listing the accepted roots, so callers only test the result.
std::optional<HiveDocument::Path> checkedPath (const std::wstring& keyPath, CallReport& report)
{
    report.reset();
    auto path = HiveDocument::splitPath (keyPath);
    if (!path)
        report.fail (Hive::Status::invalidPath,
                     "invalid key path " + quoted (keyPath) +
                         ": it must start with HKLM, HKCU, HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, "
                         "\\Registry\\Machine or \\Registry\\User, and no part may be empty, \".\" or \"..\"");
    return path;
}

Outcome keyMissing (CallReport& report, const HiveDocument::Path& path)
{
    return report.fail (Hive::Status::notFound, "key not found: " + quoted (HiveDocument::joinPath (path)));
}

// Locks the file, telling the lock through modifies whether a write may follow. It reads and
// parses the file and runs operation on the document. Only when the operation reports changed does
// it write the serialized document back through the same lock. Returns true for unchanged or a
// completed write, and false for a failed outcome or any file error, with the reason in report.
bool transact (const std::filesystem::path& file, bool modifies, CallReport& report,
               const std::function<Outcome (HiveDocument&)>& operation)
{
    HiveFileLock lock;
    std::string text;
    std::string ioError;
    if (!lock.acquire (file, modifies, ioError) || !lock.read (text, ioError))
    {
        report.fail (Hive::Status::fileError, ioError);
        return false;
    }

    HiveDocument document;
    document.parse (text);
    // Parse problems become warnings even when the call succeeds and nothing is written.
    report.warnings = document.problems();

    const auto outcome = operation (document);
    // Read-only calls and edits that change nothing stop here, so they neither rewrite nor copy a
    // damaged file.
    if (outcome != Outcome::changed)
        return outcome == Outcome::unchanged;

    if (document.isDamaged())
    {
        // Writing drops the lines that could not be read, so keep them first.
        report.backup = lock.keepCopy (text, ioError);
        // An empty path means the copy failed, so the write is abandoned and the unreadable lines
        // stay in the file.
        if (report.backup.empty())
        {
            report.fail (Hive::Status::fileError, ioError + "; the hive was left as it was");
            return false;
        }
        report.warnings.push_back ("the hive had lines that could not be read; its original content was saved as " +
                                   report.backup.string());
    }
    // serialize only emits what parse could read, which is why the copy above must come first.
    if (!lock.replace (document.serialize(), ioError))
    {
        report.fail (Hive::Status::fileError, ioError);
        return false;
    }
    return true;
}
} // namespace

//==============================================================================
// Keys

Hive::Hive (std::filesystem::path file) : path (std::move (file)) {}

// Pure text work with no file access and no report: "hklm\Software" becomes
// "HKEY_LOCAL_MACHINE\Software", and a malformed path gives nullopt.
std::optional<std::wstring> Hive::canonicalKeyPath (const std::wstring& keyPath)
{
    if (auto parts = HiveDocument::splitPath (keyPath))
        return HiveDocument::joinPath (*parts);
    return std::nullopt;
}

// An absent key returns false with Status::notFound, so callers can tell it apart from invalidPath
// or fileError.
bool Hive::keyExists (const std::wstring& keyPath)
{
    CallReport report{error, status, warningList, backupFile};
    const auto key = checkedPath (keyPath, report);
    return key && transact (path, false, report,
                            [&] (HiveDocument& doc)
                            { return doc.exists (*key) ? Outcome::unchanged : keyMissing (report, *key); });
}

// An already existing key gives unchanged, so the call succeeds without rewriting the file.
bool Hive::createKey (const std::wstring& keyPath)
{
    CallReport report{error, status, warningList, backupFile};
    const auto key = checkedPath (keyPath, report);
    return key &&
           transact (path, true, report,
                     [&] (HiveDocument& doc) { return doc.create (*key) ? Outcome::changed : Outcome::unchanged; });
}

bool Hive::deleteKey (const std::wstring& keyPath)
{
    CallReport report{error, status, warningList, backupFile};
    const auto key = checkedPath (keyPath, report);
    // This check runs before any file access; roots cannot be removed, since the document treats
    // them as always present.
    if (key && key->size() == 1)
    {
        report.fail (Status::invalidPath, "the root key " + quoted (key->front()) + " cannot be deleted");
        return false;
    }
    return key && transact (path, true, report,
                            [&] (HiveDocument& doc)
                            { return doc.erase (*key) ? Outcome::changed : keyMissing (report, *key); });
}

// An empty list may mean the key has no subkeys or that the call failed; only lastStatus() tells
// them apart.
std::vector<std::wstring> Hive::subkeyNames (const std::wstring& keyPath)
{
    CallReport report{error, status, warningList, backupFile};
    std::vector<std::wstring> names;
    if (const auto key = checkedPath (keyPath, report))
        transact (path, false, report,
                  [&] (HiveDocument& doc)
                  {
                      if (!doc.exists (*key))
                          return keyMissing (report, *key);
                      names = doc.subkeyNames (*key);
                      return Outcome::unchanged;
                  });
    return names;
}

// Returns the last component in the letter case it was stored with; an empty string signals
// failure.
std::wstring Hive::keyName (const std::wstring& keyPath)
{
    CallReport report{error, status, warningList, backupFile};
    std::wstring name;
    if (const auto key = checkedPath (keyPath, report))
        transact (path, false, report,
                  [&] (HiveDocument& doc)
                  {
                      if (!doc.exists (*key))
                          return keyMissing (report, *key);
                      name = doc.storedName (*key);
                      return Outcome::unchanged;
                  });
    return name;
}

//==============================================================================
// Values

std::optional<HiveValue> Hive::getValue (const std::wstring& keyPath, const std::wstring& valueName)
{
    // A missing key and a missing value both give nullopt with Status::notFound, each with its own
    // message.
    CallReport report{error, status, warningList, backupFile};
    std::optional<HiveValue> found;
    if (const auto key = checkedPath (keyPath, report))
        transact (path, false, report,
                  [&] (HiveDocument& doc)
                  {
                      if (!doc.exists (*key))
                          return keyMissing (report, *key);
                      if (const auto* value = doc.findValue (*key, valueName))
                      {
                          found = *value;
                          return Outcome::unchanged;
                      }
                      return report.fail (Status::notFound, "value " + quoted (valueName) + " not found in " +
                                                                quoted (HiveDocument::joinPath (*key)));
                  });
    return found;
}

std::vector<HiveValue> Hive::values (const std::wstring& keyPath)
{
    CallReport report{error, status, warningList, backupFile};
    std::vector<HiveValue> list;
    if (const auto key = checkedPath (keyPath, report))
        transact (path, false, report,
                  [&] (HiveDocument& doc)
                  {
                      if (!doc.exists (*key))
                          return keyMissing (report, *key);
                      list = doc.values (*key);
                      return Outcome::unchanged;
                  });
    return list;
}

// Does not create the key. Setting a value identical in type and data to the stored one counts as
// unchanged and leaves the file untouched.
bool Hive::setValue (const std::wstring& keyPath, const HiveValue& value)
{
    CallReport report{error, status, warningList, backupFile};
    const auto key = checkedPath (keyPath, report);
    return key && transact (path, true, report,
                            [&] (HiveDocument& doc)
                            {
                                if (!doc.exists (*key))
                                    return keyMissing (report, *key);
                                return doc.setValue (*key, value) ? Outcome::changed : Outcome::unchanged;
                            });
}

// An absent value is a failure here, unlike createKey on an existing key, which succeeds.
bool Hive::deleteValue (const std::wstring& keyPath, const std::wstring& valueName)
{
    CallReport report{error, status, warningList, backupFile};
    const auto key = checkedPath (keyPath, report);
    return key && transact (path, true, report,
                            [&] (HiveDocument& doc)
                            {
                                if (!doc.exists (*key))
                                    return keyMissing (report, *key);
                                if (doc.removeValue (*key, valueName))
                                    return Outcome::changed;
                                return report.fail (Status::notFound, "value " + quoted (valueName) + " not found in " +
                                                                          quoted (HiveDocument::joinPath (*key)));
                            });
}

// Returns a copy of the most recent call's message, which is empty when that call succeeded.
std::string Hive::lastError() const
{
    return error;
}

} // namespace vel::kernel
