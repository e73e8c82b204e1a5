// The "%f" text of a single-precision value, the same in every locale: a host
// that has set a locale with a decimal comma still reads "1.000000".
#pragma once

namespace zel {

// The longest text, the largest negative single, is 47 characters.
constexpr int kFloatTextSize = 48;

// Writes what "%f" writes for fValue widened to double in the C locale, and a
// terminator, into szText (kFloatTextSize bytes; nothing past the terminator
// is touched). Returns the length.
int FloatToText(float fValue, char* szText);

}  // namespace zel
