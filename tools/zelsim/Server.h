// The network side of a simulated gateway: a TCP server on loopback with one
// thread per client connection. It cuts what a client sends into frames,
// asks its responder for the answer to each, and plays that answer's faults
// on the wire: a pause, pieces, a second copy, garbage, a damaged check, a
// dropped connection. It records every frame both ways. With a Line set,
// the port is one serial line that every connection's requests take turns
// on, at its baud rate. Instead of a TCP port it can serve a serial port,
// whose one open handle is then its connection.
//
// The responder is called on the connection's thread and must not call
// Stop, Restart or DropConnections, which wait for that thread. Every other
// method is safe to call from any thread while the server runs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "tools/zelsim/Description.h"
#include "tools/zelsim/Wire.h"

namespace zelsim {

// One complete frame as it travelled, with the connection it came on.
struct Frame {
    int connection = -1;  // index of the accepted connection, from 0
    uint32_t tick = 0;    // millisecond tick count when it was complete
    Protocol protocol = Protocol::ModbusRtu;
    int address = -1;    // device address it names, -1 if unreadable
    bool intact = true;  // its checksum, CRC or LRC held
    std::vector<uint8_t> bytes;

    std::string Text() const;  // printable text, control bytes as \r \n \xNN
    std::string Hex() const;   // "01 03 00 00"
};

// What answers one frame, and how it goes on the wire.
struct Answer {
    std::vector<uint8_t> reply;  // empty: no answer
    int address = -1;            // the device address the frame names, -1 if none
    bool intact = true;          // the frame's own check held
    Faults faults;
};

class Server {
public:
    using Responder = std::function<Answer(Protocol protocol, const std::vector<uint8_t>& frame, uint32_t tick)>;
    // Where the next frame ends in the bytes held from a client.
    using Cutter = std::function<wire::Cut(const uint8_t* data, std::size_t size)>;

    explicit Server(Responder responder, Cutter cutter = wire::NextFrame);
    ~Server();  // Stop()
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // --- Life cycle ---
    // Listens on bind:port (port 0: ephemeral). False with LastError() text
    // when the address cannot be bound (for instance the port is in use).
    bool Start(int port = 0, const std::string& bind = "127.0.0.1");
    // Serves the serial port szPort (a device path, or COM3 on Windows)
    // instead of a TCP port: each time the port is opened counts as one
    // accepted connection, served as a TCP client is. A port that fails
    // while served (unplugged, or the other end of a pseudo-terminal gone)
    // ends that connection, and the port is opened again by its name every
    // 100 ms until it is back or Stop is called; the notice tells of both.
    // False with LastError() text when the port cannot be opened at first.
    bool StartSerial(const std::string& port, const zel::SerialSettings& settings);
    // Ends every thread and closes every socket (or the serial port).
    void Stop();
    // Stop, then Start on the same port (or serial port): a gateway that restarts.
    bool Restart();
    bool Running() const;
    int Port() const;  // the bound port, 0 before the first Start and on a serial port
    std::string SerialPort() const;  // the serial port served, empty on TCP
    std::string LastError() const;
    // Told when a served serial port fails and when it is open again; called
    // from the server's own thread. Empty function: none.
    void SetNotice(std::function<void(const std::string& text)> notice);

    // Closes the listening socket, the port staying bound: new clients are
    // refused, accepted ones kept (on a serial port: nothing). A connect that completed but was not yet
    // accepted is reset (WaitForConnections first to be sure of a client).
    void StopAccepting();
    bool ResumeAccepting();  // listens again on the same port
    // Ends every open client connection at once, orderly or with a reset,
    // and frees what the ended ones held.
    void DropConnections(DropMode mode = DropMode::Close);

    // --- The serial line behind the port (switchable at run time) ---
    // With a baud rate, each request crosses the line (10 bits a byte), the
    // device answers, its reply crosses, and only then is the reply written,
    // in one write (faults such as a split still apply to it). Requests of
    // all connections are served one at a time, in the order they came; a
    // request that comes while the line is busy waits. A device that does
    // not answer holds the line for its request's bytes alone. Shared: every
    // reply is written to every open connection, the requester's first;
    // requests take turns as with a baud rate. Default: neither, and each
    // connection is served on its own at once.
    void SetLine(const Line& line);
    Line GetLine() const;

    // --- What happened ---
    std::vector<Frame> Received() const;  // complete frames from clients, in order
    std::vector<Frame> Sent() const;      // every write to a client (one per piece and connection)
    void ClearReceived();                 // clears both logs
    // True once at least count frames are in the received log.
    bool WaitForFrames(std::size_t count, uint32_t timeoutMs) const;
    // Frames kept in each log (oldest dropped first); default 100000.
    void SetRecordLimit(std::size_t frames);

    int ConnectionsAccepted() const;  // since construction
    int OpenConnections() const;
    bool WaitForConnections(int accepted, uint32_t timeoutMs) const;  // accepted >= n
    bool WaitForOpenConnections(int open, uint32_t timeoutMs) const;  // open == n

    // One line per frame received and sent, with time stamps; called from
    // the connection threads, one call at a time. Empty function: none. The
    // function must not call Stop, Restart or DropConnections.
    void SetTrace(std::function<void(const std::string& line)> trace);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zelsim
