/*
 * Turns efxtool's arguments into an Invocation. Options are taken out wherever they stand, the
 * first remaining word becomes the command and the rest its operands. The operands are checked
 * against that command's bounds in the table below. Any problem gives no invocation and one line
 * of error text for the usage message.
 */
#include "EfxtoolArguments.h"

namespace vel::efxtool
{

namespace
{
struct CommandShape
{
    const char* name;
    int minOperands, maxOperands;
};

// validate's upper bound of 1 << 20 (1048576) lets it take any practical number of files, and help
// takes none.
constexpr CommandShape commands[] = {
    {"decipher", 1, 1},       {"encipher", 2, 2}, {"inspect", 1, 1},
    {"validate", 1, 1 << 20}, {"build", 2, 2},    {"help", 0, 0},
};
} // namespace

ParsedCommandLine parseCommandLine (const juce::StringArray& arguments)
{
    Invocation invocation;
    juce::StringArray words;

    // A single pass over all arguments. --help or -h puts help in front, so it wins over any
    // command. A lone "--" is kept as an ordinary word, and any other word starting with "--" is
    // refused.
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        if (argument == "--key")
        {
            // The next argument is the file whatever it looks like, so "--key --help" names a file
            // called --help; with --key given twice, the last one counts.
            if (i + 1 >= arguments.size())
                return {std::nullopt, "--key needs a file"};
            invocation.keyFile = juce::File::getCurrentWorkingDirectory().getChildFile (arguments[++i]);
        }
        else if (argument == "--help" || argument == "-h")
            words.insert (0, "help");
        else if (argument.startsWith ("--") && argument != "--")
            return {std::nullopt, "unknown option " + argument};
        else
            words.add (argument);
    }

    if (words.isEmpty())
        return {std::nullopt, "no command given"};

    invocation.command = words[0];
    for (const auto& shape : commands)
    {
        if (invocation.command != shape.name)
            continue;
        words.remove (0);
        // help's operands are dropped, so "efxtool build a b --help" becomes help with no operands
        // and passes the check below.
        if (shape.minOperands == 0 && invocation.command == "help")
            words.clear();
        // For example, encipher with one operand gives "encipher takes 2 operands, not 1", and
        // validate with none gives "validate takes 1 or more operands, not 0".
        if (words.size() < shape.minOperands || words.size() > shape.maxOperands)
            return {std::nullopt,
                    invocation.command + " takes " +
                        (shape.minOperands == shape.maxOperands ? juce::String (shape.minOperands)
                                                                : juce::String (shape.minOperands) + " or more") +
                        " operand" + (shape.maxOperands == 1 ? "" : "s") + ", not " + juce::String (words.size())};
        invocation.operands = words;
        return {invocation, {}};
    }
    return {std::nullopt, "unknown command " + invocation.command};
}

juce::String usageText()
{
    return "usage: efxtool [--key FILE] COMMAND ...\n"
           "  decipher FILE          print the XML document held by an effect file\n"
           "  encipher XML OUT       write the FILTERGRAPH document in XML as the effect file OUT\n"
           "  inspect FILE           list an effect file's nodes, connections and plug-in state sizes\n"
           "  validate FILE...       read each effect file as the control panel does; exit 1 if any fails\n"
           "  build SRC_DIR OUT_DIR  turn every effect source (*.json) under SRC_DIR into OUT_DIR/.../NAME.efx\n"
           "  --key FILE             the key file to use instead of setting/efx.key beside efxtool\n"
           "exit codes: 0 done, 1 a file failed, 2 wrong command line, 3 no usable key\n";
}

} // namespace vel::efxtool
