// Two pseudo-terminals joined by socat, as a serial line with a device on
// each end: what one end's program writes, the other end's reads. POSIX
// only (socat on the PATH or at /usr/bin/socat).
//
// The ends are links in a fresh folder under /tmp with short names, so that
// "serial:" texts naming them fit the 31 characters of an address. Stop()
// ends socat, which a program on either end sees as the line gone; Start()
// brings up a new pair behind the same names. The object stops socat and
// removes its folder when it goes.
#pragma once
#include <string>

namespace zel::test {

class PtyPair {
public:
    // Throws std::runtime_error when socat does not come up.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // e.g. /tmp/zAbc123/a and /tmp/zAbc123/b
    const std::string& EndA() const { return m_endA; }
    const std::string& EndB() const { return m_endB; }

    void Start();
    // SIGTERM, SIGKILL after a grace period; reaped; links gone.
    void Stop();
    bool Running() const { return m_pid > 0; }
    // Whether the system has socat at all; false also gives a reason.
    static bool Available(std::string* reason = nullptr);

private:
    std::string m_dir;
    std::string m_endA;
    std::string m_endB;
    int m_pid = -1;
};

}  // namespace zel::test
