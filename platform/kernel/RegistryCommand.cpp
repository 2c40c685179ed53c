/*
 * Runs the velhost reg command line. It checks the verb and the argument count, converts the
 * arguments from UTF-8 and hands them to a Command, which makes the hive calls, prints the results
 * and maps failures to exit codes. A Command keeps one Hive for all its calls, plus the set of
 * warnings already printed, so a warning raised by several reads appears once. Results go to out;
 * errors, warnings and usage text go to err, except help, which prints the usage to out.
 */
#include "RegistryCommand.h"

#include "Hive.h"
#include "HiveText.h"
#include <TextConversion.h>

#include <cstdio>
#include <optional>
#include <set>

namespace vel::kernel
{

namespace
{
// Process exit codes: 0 success, 1 key or value not found, 2 bad arguments, 3 any other hive
// failure.
enum ExitCode
{
    exitOk = 0,
    exitNotFound = 1,
    exitUsage = 2,
    exitFileError = 3,
};

constexpr const char* usageText =
    "usage: velhost reg get KEY [NAME]\n"
    "       velhost reg set KEY NAME dword:N|sz:TEXT\n"
    "       velhost reg delete KEY [NAME]\n"
    "KEY is like HKLM\\SYSTEM\\CurrentControlSet\\Services\\veltaro-qtn42-service;\n"
    "NAME \"\" or @ is the key's default value; N is decimal or 0x-hex, 0 to 4294967295.\n";

int usageError (std::ostream& err, const std::string& problem)
{
    err << "velhost reg: " << problem << "\n" << usageText;
    return exitUsage;
}

// A 0x or 0X prefix followed by at least one character selects hex. The limit is checked after
// each digit, so "4294967296" fails on its last digit, while "0x1F" gives 31. A lone "0x" is read
// as decimal and fails on the x.
std::optional<std::uint32_t> parseDword (const std::string& text)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr (2) : text;
    if (digits.empty() || digits.size() > 16)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits)
    {
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0)
            return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t> (d);
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    return static_cast<std::uint32_t> (value);
}

std::string typeName (ULONG type)
{
    switch (type)
    {
        case REG_NONE:
            return "REG_NONE";
        case REG_SZ:
            return "REG_SZ";
        case REG_EXPAND_SZ:
            return "REG_EXPAND_SZ";
        case REG_BINARY:
            return "REG_BINARY";
        case REG_DWORD:
            return "REG_DWORD";
        case REG_MULTI_SZ:
            return "REG_MULTI_SZ";
        case REG_QWORD:
            return "REG_QWORD";
        default:
            return "type " + std::to_string (type);
    }
}

// A value that asDword reads as a number prints in decimal and hex, for example "48000
// (0x0000bb80)"; one that asString reads prints as UTF-8.
std::string displayData (const HiveValue& value)
{
    if (const auto number = value.asDword())
    {
        char buffer[32];
        std::snprintf (buffer, sizeof (buffer), "%u (0x%08x)", *number, *number);
        return buffer;
    }
    if (const auto text = value.asString())
        return vel::platform::toUtf8 (*text);
    // Everything else as it stands in the hive file, without the leading @=.
    HiveValue unnamed = value;
    unnamed.name.clear();
    // With the name cleared, formatValue starts with "@=", which substr(2) drops, so binary data
    // shows as, say, "hex:01,02".
    return hivetext::formatValue (unnamed).substr (2);
}

std::wstring valueName (const std::string& arg)
{
    // The dereference relies on runRegistryCommand having checked every argument for valid UTF-8
    // first.
    return arg == "@" ? std::wstring() : *vel::platform::fromUtf8Exactly (arg);
}

class Command
{
public:
    Command (const std::filesystem::path& file, std::ostream& o, std::ostream& e) : hive (file), out (o), err (e) {}

    // With a name, prints only that value's data. Without one, prints the canonical key path, then
    // each value's name, type and data, then each subkey with a trailing backslash; a failure of
    // either listing call is detected through lastStatus.
    int get (const std::wstring& key, const std::optional<std::wstring>& name)
    {
        if (name)
        {
            const auto value = hive.getValue (key, *name);
            if (!value)
                return failure();
            warn();
            out << displayData (*value) << "\n";
            return exitOk;
        }
        const auto list = hive.values (key);
        if (hive.lastStatus() != Hive::Status::ok)
            return failure();
        warn();
        const auto subkeys = hive.subkeyNames (key);
        if (hive.lastStatus() != Hive::Status::ok)
            return failure();
        out << vel::platform::toUtf8 (Hive::canonicalKeyPath (key).value_or (key)) << "\n";
        for (const auto& value : list)
            out << "    " << (value.name.empty() ? "(default)" : vel::platform::toUtf8 (value.name)) << "    "
                << typeName (value.type) << "    " << displayData (value) << "\n";
        for (const auto& subkey : subkeys)
            out << "    " << vel::platform::toUtf8 (subkey) << "\\\n";
        return exitOk;
    }

    // The data is parsed before the hive is touched, so a bad value leaves the file alone.
    // createKey runs before setValue so that a key that does not exist yet is made first.
    int set (const std::wstring& key, const std::wstring& name, const std::string& data)
    {
        std::optional<HiveValue> value;
        if (data.starts_with ("dword:"))
        {
            const auto number = parseDword (data.substr (6));
            if (!number)
                return usageError (err, "\"" + data.substr (6) +
                                            "\" is not a number from 0 to 4294967295 "
                                            "(decimal, or hex with 0x)");
            value = HiveValue::dword (name, *number);
        }
        else if (data.starts_with ("sz:"))
        {
            const auto text = vel::platform::fromUtf8Exactly (data.substr (3));
            if (!text)
                return usageError (err, "the text after sz: is not valid UTF-8");
            value = HiveValue::string (name, *text);
        }
        else
        {
            return usageError (err, "\"" + data + "\" is not a value: write dword:N or sz:TEXT");
        }
        if (!hive.createKey (key))
            return failure();
        warn();
        if (!hive.setValue (key, *value))
            return failure();
        warn();
        return exitOk;
    }

    int remove (const std::wstring& key, const std::optional<std::wstring>& name)
    {
        // Without a name, the whole key is deleted.
        if (!(name ? hive.deleteValue (key, *name) : hive.deleteKey (key)))
            return failure();
        warn();
        return exitOk;
    }

private:
    // Several hive calls may read the same damaged file; each problem is told once.
    void warn()
    {
        // insert returns false in second for a warning already printed, so only new warnings are
        // written.
        for (const auto& warning : hive.warnings())
            if (told.insert (warning).second)
                err << "velhost reg: warning: " << warning << "\n";
    }

    // notFound exits with 1, invalidPath with the usage error 2 and the usage text, and any other
    // status with 3. Pending warnings are printed first.
    int failure()
    {
        warn();
        switch (hive.lastStatus())
        {
            case Hive::Status::notFound:
                err << "velhost reg: " << hive.lastError() << "\n";
                return exitNotFound;
            case Hive::Status::invalidPath:
                return usageError (err, hive.lastError());
            default:
                err << "velhost reg: " << hive.lastError() << "\n";
                return exitFileError;
        }
    }

    Hive hive;
    std::set<std::string> told;
    std::ostream& out;
    std::ostream& err;
};
} // namespace

int runRegistryCommand (const std::vector<std::string>& args, const std::filesystem::path& hiveFile, std::ostream& out,
                        std::ostream& err)
{
    if (args.empty())
        return usageError (err, "missing a verb");
    const auto& verb = args[0];
    // help is answered before any UTF-8 check, goes to out and exits with 0.
    if (verb == "help" || verb == "--help" || verb == "-h")
    {
        out << usageText;
        return exitOk;
    }
    // Every argument after the verb must be valid UTF-8, which lets the conversions below
    // dereference their results. The verb counts as argument 1 in the message, so args[1] is
    // reported as argument 2.
    for (std::size_t i = 1; i < args.size(); ++i)
        if (!vel::platform::fromUtf8Exactly (args[i]))
            return usageError (err, "argument " + std::to_string (i + 1) + " is not valid UTF-8");

    const auto count = args.size();
    Command command (hiveFile, out, err);
    // key is empty and name absent when too few arguments are given; the count checks below reject
    // those cases before either is used.
    const auto key = count > 1 ? *vel::platform::fromUtf8Exactly (args[1]) : std::wstring();
    const auto name = count > 2 ? std::optional<std::wstring> (valueName (args[2])) : std::nullopt;

    if (verb == "get" || verb == "delete")
    {
        if (count < 2 || count > 3)
            return usageError (err, verb + " takes KEY and an optional NAME");
        return verb == "get" ? command.get (key, name) : command.remove (key, name);
    }
    if (verb == "set")
    {
        if (count != 4)
            return usageError (err, "set takes KEY, NAME and a value (dword:N or sz:TEXT)");
        // count is 4 here, so name was set from args[2].
        return command.set (key, *name, args[3]);
    }
    return usageError (err, "unknown verb \"" + verb + "\"");
}

} // namespace vel::kernel
