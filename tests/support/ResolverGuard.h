// Test traffic stays on this machine. On Linux every test program takes the
// system's resolver calls itself: a numeric host ("127.0.0.1", "::1") is
// parsed as the system would, without a lookup; a name fails the test that
// asked for it, loudly, and resolves to nothing. A test that must look a
// name up says what it resolves to with a StubbedName. Elsewhere (Windows
// under Wine) nothing is taken, and the same tests, proven here to ask for
// numeric hosts only, rely on that.
#pragma once
#include <string>

namespace zel::test {

// While alive, lookups of name answer address (numeric), with name as the
// official name, instead of failing. Where the resolver is not taken, it
// does nothing and the lookups go to the system.
class StubbedName {
public:
    StubbedName(std::string name, std::string address);
    ~StubbedName();
    StubbedName(const StubbedName&) = delete;
    StubbedName& operator=(const StubbedName&) = delete;

private:
    std::string m_name;
};

// Whether this program takes the resolver's calls.
bool ResolverGuarded();

}  // namespace zel::test
