// Results of the checked interface, as its callers see them: a count or 0 on
// success, one of these otherwise. The public header gives the same numbers.
#pragma once

namespace zel {

enum Result : int {
    kOk = 0,
    kErrArgument = -1,
    kErrNoChannel = -2,
    kErrNotPolled = -3,
    kErrNoAnswer = -4,
    kErrStale = -5,
    kErrException = -6,
    kErrChecksum = -7,
    kErrBuffer = -8,
    kErrRefused = -9,
    kErrLink = -10,
    kErrTimeout = -11,
};

}  // namespace zel
