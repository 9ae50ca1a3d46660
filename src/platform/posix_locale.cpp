// POSIX backend of the platform seam: the clock, the user's date and time
// conventions, and the locale-aware upper-casing of the containment test. The
// user's locale is read from the environment into locale objects of our own;
// the program's global locale is never changed.
#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <wctype.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <utility>

#include "platform/in_out_error.h"
#include "platform/platform.h"
#include "platform/posix_errors.h"

namespace vantrim::platform {

namespace {

// Owner of one locale object.
class TLocaleObject {
 public:
  explicit TLocaleObject(locale_t locale) : Locale(locale) {}
  TLocaleObject(TLocaleObject&& other) noexcept : Locale(other.Locale) { other.Locale = nullptr; }
  TLocaleObject& operator=(TLocaleObject&& other) noexcept {
    std::swap(Locale, other.Locale);
    return *this;
  }
  TLocaleObject(const TLocaleObject&) = delete;
  TLocaleObject& operator=(const TLocaleObject&) = delete;
  ~TLocaleObject() {
    if (Locale != nullptr) ::freelocale(Locale);
  }
  locale_t Get() const { return Locale; }

 private:
  locale_t Locale;
};

// The locale of the environment for the categories in mask, or the C locale
// when the environment names one that is not available.
TLocaleObject EnvironmentLocale(int mask) {
  locale_t locale = ::newlocale(mask, "", nullptr);
  if (locale == nullptr) locale = ::newlocale(mask, "C", nullptr);
  if (locale == nullptr) posix::RaiseErrno(errno);  // only when memory runs out
  return TLocaleObject(locale);
}

// The code page in use and what UpperCaseText needs beyond it.
struct TCodePageState {
  TCodePage Page;
  TLocaleObject Locale{nullptr};
  // UTF-8: ASCII bytes whose upper case lies outside ASCII (a Turkish dotted i)
  // and so cannot take the table.
  std::array<bool, 128> AsciiNeedsDecoding{};
};

bool IsUtf8Codeset(const char* codeset) {
  return ::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "UTF8") == 0;
}

// Reads the code page of locale, which the state then owns.
void LoadCodePage(TCodePageState& state, TLocaleObject locale) {
  locale_t loc = locale.Get();
  TCodePage page;
  for (int b = 0; b < 256; ++b) page.Upper[b] = static_cast<unsigned char>(::toupper_l(b, loc));
  state.AsciiNeedsDecoding = {};
  if (IsUtf8Codeset(::nl_langinfo_l(CODESET, loc))) {
    page.Charset = TCharset::csUtf8;
    for (int b = 0; b < 128; ++b) {
      wint_t upper = ::towupper_l(static_cast<wint_t>(b), loc);
      if (upper < 128)
        page.Upper[b] = static_cast<unsigned char>(upper);
      else
        state.AsciiNeedsDecoding[b] = true;
    }
    for (int b = 128; b < 256; ++b) page.Upper[b] = static_cast<unsigned char>(b);
  } else {
    // The lead bytes come from the locale's own multibyte conversion, which
    // only answers for the thread's locale: switched for the moment only.
    locale_t saved = ::uselocale(loc);
    if (MB_CUR_MAX > 1) {
      page.Charset = TCharset::csDoubleByte;
      for (int b = 0; b < 256; ++b) {
        char byte = static_cast<char>(b);
        std::mbstate_t shift{};
        page.Lead[b] = std::mbrlen(&byte, 1, &shift) == static_cast<std::size_t>(-2);
      }
    }
    ::uselocale(saved);
  }
  state.Page = page;
  state.Locale = std::move(locale);
}

// The code page in use; the user's, read at the first use, unless a test has
// selected another.
TCodePageState& CodePageState(bool loadUsers = true) {
  static TCodePageState state;
  if (loadUsers && state.Locale.Get() == nullptr) LoadCodePage(state, EnvironmentLocale(LC_CTYPE_MASK));
  return state;
}

// The length of the well-formed UTF-8 sequence at text[i] and its code point
// in code, or 0 when the bytes there do not form one.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& code) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || i + length > text.size()) return 0;
  code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

void AppendUtf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

void UpperCaseUtf8(const TCodePageState& state, std::string_view text, std::string& out) {
  out.clear();
  // The upper case is nearly always as long as the text: room for it at once
  // spares a long line the copies (and twice its size) of a growing string.
  out.reserve(text.size());
  const auto& upper = state.Page.Upper;
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80 && !state.AsciiNeedsDecoding[b]) {
      // A run of ASCII that the table maps, taken at once.
      std::size_t end = i + 1;
      while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80 &&
             !state.AsciiNeedsDecoding[static_cast<unsigned char>(text[end])])
        ++end;
      const std::size_t at = out.size();
      out.resize(at + (end - i));
      for (std::size_t k = i; k < end; ++k)
        out[at + k - i] = static_cast<char>(upper[static_cast<unsigned char>(text[k])]);
      i = end;
      continue;
    }
    char32_t code;
    std::size_t length = DecodeUtf8(text, i, code);
    if (length == 0) {
      out += text[i++];  // not UTF-8: the byte stays as it is
      continue;
    }
    wint_t mapped = ::towupper_l(static_cast<wint_t>(code), state.Locale.Get());
    bool valid = mapped <= 0x10FFFF && !(mapped >= 0xD800 && mapped <= 0xDFFF);
    AppendUtf8(valid ? static_cast<char32_t>(mapped) : code, out);
    i += length;
  }
}

}  // namespace

TDateTime LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) posix::RaiseErrno(errno);
  return TDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
}

TLocaleSettings UserLocaleSettings() {
  TLocaleObject locale = EnvironmentLocale(LC_ALL_MASK);
  locale_t loc = locale.Get();
  return LocaleFromPosixFormats(::nl_langinfo_l(D_FMT, loc), ::nl_langinfo_l(T_FMT, loc),
                                ::nl_langinfo_l(T_FMT_AMPM, loc), ::nl_langinfo_l(AM_STR, loc),
                                ::nl_langinfo_l(PM_STR, loc));
}

const TCodePage& UserCodePage() { return CodePageState().Page; }

void SelectCodePageLocale(const std::string& localeName) {
  locale_t locale = ::newlocale(LC_CTYPE_MASK, localeName.c_str(), nullptr);
  if (locale == nullptr) posix::RaiseErrno(errno, localeName);
  LoadCodePage(CodePageState(false), TLocaleObject(locale));
}

void UpperCaseText(std::string_view text, std::string& out) {
  const TCodePageState& state = CodePageState();
  const TCodePage& page = state.Page;
  if (page.Charset == TCharset::csUtf8) {
    UpperCaseUtf8(state, text, out);
    return;
  }
  out.resize(text.size());
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  if (page.Charset == TCharset::csSingleByte) {
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(page.Upper[in[i]]);
    return;
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (page.Lead[in[i]] && i + 1 < size) {
      // A lead byte and the byte after it form one character, which stays as it is.
      out[i] = static_cast<char>(in[i]);
      ++i;
      out[i] = static_cast<char>(in[i]);
    } else {
      out[i] = static_cast<char>(page.Upper[in[i]]);
    }
  }
}

}  // namespace vantrim::platform
