// The profiles of the worked examples, for the suites and the benchmarks.
#pragma once

namespace zel::test {

// YD/T 1363.3, two requests: request 1 (CID2 42) lists cmd-UA (FLOAT at 13)
// and cmd-FQ (WORD at 21), request 2 (CID2 44, DATAFLAG 01) cmd-ST (bit 0 at 13).
inline constexpr char kYdtExampleProfile[] =
    "[request]\nrequest_count=2\n"
    "[request1]\nver=21\ncid1=60\ncid2=42\nlength=0000\nIsDataFlag=0\ncmdcount=2\ncmdlist=UA,FQ,\n"
    "[request2]\nver=21\ncid1=60\ncid2=44\nlength=E002\nIsDataFlag=1\nDataFlag=01\ncmdcount=1\ncmdlist=ST,\n"
    "[cmd-UA]\nIndex=13\nType=FLOAT\n"
    "[cmd-FQ]\nIndex=21\nLen=4\nType=WORD\n"
    "[cmd-ST]\nIndex=13\nLen=2\nstaBit=0\nEndBit=0\nType=BIT\n";

// A set command for it: CID2 45 with two INFO characters.
inline constexpr char kYdtSetSection[] = "[set-on]\nver=21\ncid1=60\ncid2=45\nlength=E002\n";

}  // namespace zel::test
