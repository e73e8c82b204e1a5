// Channels whose every read-out can be traced to what the device sent: each
// channel's device holds a tag of its own and a round number that the test
// moves on before each poll.
#pragma once
#include <string>
#include <vector>

#include "ApiFixture.h"
#include "tools/zelsim/Simulator.h"

namespace zel::soak {

enum class Family { Rtu, Ascii, Ydt, Dio };

struct Channel {
    Family family;
    int type;
    std::string profile;  // as the channel is opened
    std::string ip;
    zelsim::Simulator* sim;
    int addr;  // bus address of its device
    int tag;   // unique among the channels of one test, below 1000
};

// What a read-out after a poll of round `round` gave.
enum class Outcome {
    Current,  // the values of this round
    Late,     // this channel's values of an earlier round (the reply was late)
    Missing,  // the read-out was refused
    Wrong,    // anything the device did not send for this channel
};

// The profiles the channels name, into the application directory.
void WriteSoakProfiles(const test::TempAppDir& app);

// Channel kinds, 14 in all: every family and both IP texts of one gateway.
// Tags go from firstTag up.
std::vector<Channel> ChannelsOf(zelsim::Simulator& sim, int firstTag);

// Adds the channel's device to its simulator with the values of round 0.
void AddDevice(const Channel& ch);
// The device's values of a round.
void SetRound(const Channel& ch, int round);

// On the simulator's port.
int Init(const Channel& ch, const char* szAppPath);
void UnInit(const Channel& ch, const char* szAppPath);
// The poll export with the result it gives on a working link.
bool Poll(const Channel& ch);
// The read-outs of the channel's values, judged against the round.
Outcome Read(const Channel& ch, const char* szAppPath, int round);

// Moves the device to a new round, polls and reads, up to three times while
// the read-out is late (a reply slower than the poll's wait, or a stray copy
// of an earlier one that ended it); returns the last outcome.
Outcome PollUntilCurrent(const Channel& ch, const char* szAppPath, int& round);

const char* OutcomeName(Outcome outcome);

}  // namespace zel::soak
