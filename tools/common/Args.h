// The command line as zelpoll and zelsim read it: options as "--name value"
// or "--name=value", numbers as whole decimals within bounds.
#pragma once
#include <string>
#include <vector>

namespace zeltool {

// At most 10 decimal digits and nothing else, within min and max.
bool ParseNumber(const std::string& text, long min, long max, long& out);

// Walks argv from argv[1], one argument per Next().
class ArgReader {
public:
    ArgReader(int argc, char** argv) : m_argc(argc), m_argv(argv) {}

    // Moves to the next argument; false past the last.
    bool Next();

    // The argument without "=value" (split off only after "--").
    const std::string& Name() const { return m_name; }
    // The argument as given.
    const char* Raw() const { return m_raw; }
    bool HasInline() const { return m_hasInline; }
    const std::string& Inline() const { return m_inline; }

    // The option's value: the text after '=', else the next argument, which
    // is then taken. False when there is none.
    bool Value(std::string& out);
    // The value as ParseNumber reads it; false with the message for the user
    // when it is missing or not a number within bounds.
    bool Number(long min, long max, long& out, std::string& why);
    // The arguments after this one, all taken.
    std::vector<std::string> Rest();

private:
    int m_argc;
    char** m_argv;
    int m_i = 0;
    const char* m_raw = "";
    std::string m_name;
    std::string m_inline;
    bool m_hasInline = false;
};

}  // namespace zeltool
