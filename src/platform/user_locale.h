// The user's clock and locale on the platform seam: the local time, the date
// and time conventions, and the code page that the case-insensitive
// containment test and the case conversion use.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/locale_formats.h"

namespace vantrim::platform {

// The current local date and time.
TDateTime LocalNow();

// The user's date and time conventions, as they stand at program start.
TLocaleSettings UserLocaleSettings();

enum class TCharset { csSingleByte, csDoubleByte, csUtf8 };

// The user's code page for the case-insensitive containment test.
struct TCodePage {
  TCharset Charset = TCharset::csSingleByte;
  // The locale-aware upper case of each single byte (of each byte that is not a
  // lead byte in a double-byte charset; unused for UTF-8).
  std::array<unsigned char, 256> Upper{};
  // Lead bytes of a double-byte charset; all false otherwise.
  std::array<bool, 256> Lead{};
};

// The user's code page (from the locale's character type settings), read once.
const TCodePage& UserCodePage();

// Makes the named locale's code page the one that UserCodePage and
// UpperCaseText use from now on, in place of the user's; for tests that work in
// other locales. Raises EInOutError when the locale is not available.
void SelectCodePageLocale(const std::string& localeName);

// Upper-cases text with the user's locale into out (which is overwritten). The
// result may differ in length from text only for UTF-8.
void UpperCaseText(std::string_view text, std::string& out);

}  // namespace vantrim::platform
