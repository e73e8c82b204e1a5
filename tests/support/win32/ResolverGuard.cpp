// Winsock's resolver lives in ws2_32.dll, which neither the test program
// nor Zelvane.dll can take over at link time.
#include "support/ResolverGuard.h"

namespace zel::test {

StubbedName::StubbedName(std::string name, std::string) : m_name(std::move(name)) {}

StubbedName::~StubbedName() = default;

bool ResolverGuarded() { return false; }

}  // namespace zel::test
