// Win32 backend of the platform seam: the ANSI code page, its lead bytes and
// the locale-aware upper-casing of the containment test. The user's code page
// is upper-cased by CharUpperBuffA; a code page that a test selects instead is
// upper-cased through its wide characters, which CharUpperBuffA does inside.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "platform/in_out_error.h"
#include "platform/platform.h"
#include "platform/win32_api.h"

namespace vantrim::platform {

namespace {

// Stands for the C locale's code page: only the ASCII letters have cases.
constexpr UINT kAsciiOnly = 0;
// DBCS text is upper-cased by the system in pieces of about this size, each
// ending on a character boundary.
constexpr std::size_t kPiece = 64 * 1024;

struct TCodePageState {
  TCodePage Page;
  UINT CodePage = kAsciiOnly;
  bool Loaded = false;
};

TCodePageState& State() {
  static TCodePageState state;
  return state;
}

// Appends the system's upper case of text in code page cp to out. False, with
// out as it was, when the system cannot convert text, or when keepLength is set
// and the result's length would differ from text's.
bool AppendUpper(UINT cp, std::string_view text, std::string& out, bool keepLength) {
  const std::size_t start = out.size();
  const int size = static_cast<int>(text.size());
  if (keepLength && cp == ::GetACP()) {
    out.append(text);
    if (::CharUpperBuffA(out.data() + start, static_cast<DWORD>(size)) == static_cast<DWORD>(size))
      return true;
    out.resize(start);
    return false;
  }
  int wideSize = ::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (wideSize <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
  ::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), wideSize);
  ::CharUpperBuffW(wide.data(), static_cast<DWORD>(wideSize));
  int upperSize = ::WideCharToMultiByte(cp, 0, wide.data(), wideSize, nullptr, 0, nullptr, nullptr);
  if (upperSize <= 0 || (keepLength && upperSize != size)) return false;
  out.resize(start + static_cast<std::size_t>(upperSize));
  ::WideCharToMultiByte(cp, 0, wide.data(), wideSize, out.data() + start, upperSize, nullptr, nullptr);
  return true;
}

// Marks in lead the bytes that begin a two-byte character of the code page
// that info describes.
void MarkLeadBytes(const CPINFO& info, std::array<bool, 256>& lead) {
  for (int range = 0; range + 1 < MAX_LEADBYTES && info.LeadByte[range] != 0; range += 2) {
    for (int b = info.LeadByte[range]; b <= info.LeadByte[range + 1]; ++b) lead[b] = true;
  }
}

// The code page cp as the containment test sees it.
TCodePage LoadCodePage(UINT cp) {
  TCodePage page;
  for (int b = 0; b < 256; ++b) page.Upper[b] = static_cast<unsigned char>(b);
  for (int b = 'a'; b <= 'z'; ++b) page.Upper[b] = static_cast<unsigned char>(b - 'a' + 'A');
  if (cp == kAsciiOnly) return page;
  CPINFO info;
  if (!::GetCPInfo(cp, &info)) win32::RaiseError(ERROR_INVALID_PARAMETER);
  if (cp == CP_UTF8) {
    page.Charset = TCharset::csUtf8;
  } else if (info.MaxCharSize > 1) {
    page.Charset = TCharset::csDoubleByte;
    MarkLeadBytes(info, page.Lead);
  }
  // UTF-8 bytes above 127 are no characters of their own and stay in the table.
  const int last = page.Charset == TCharset::csUtf8 ? 127 : 255;
  for (int b = 1; b <= last; ++b) {
    if (page.Lead[b]) continue;
    const char byte = static_cast<char>(b);
    std::string upper;
    if (AppendUpper(cp, std::string_view(&byte, 1), upper, true))
      page.Upper[b] = static_cast<unsigned char>(upper[0]);
  }
  return page;
}

TCodePageState& LoadedState() {
  TCodePageState& state = State();
  if (!state.Loaded) {
    state.CodePage = ::GetACP();
    state.Page = LoadCodePage(state.CodePage);
    state.Loaded = true;
  }
  return state;
}

// The code page of a locale name: "" (the user's own), "C" and "POSIX"; a POSIX name whose charset
// (after the dot) is a number, "CPnnn", "WINDOWS-nnn" or one of the charsets
// named below; or a Windows locale name such as "ja-JP". 87 when there is none.
UINT CodePageOfLocale(const std::string& name) {
  if (name.empty()) return ::GetACP();
  if (name == "C" || name == "POSIX") return kAsciiOnly;
  std::string charset;
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos) {
    for (char c : name.substr(dot + 1, name.find('@', dot) - dot - 1)) {
      if (c != '-' && c != '_') charset += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (const char* prefix : {"WINDOWS", "CP"}) {
      if (charset.rfind(prefix, 0) == 0) charset.erase(0, std::char_traits<char>::length(prefix));
    }
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (!charset.empty() && charset.size() <= 5 && std::all_of(charset.begin(), charset.end(), isDigit))
      return static_cast<UINT>(std::stoul(charset));
    static const std::pair<const char*, UINT> kCharsets[] = {
        {"ISO88591", 1252}, {"ISO885915", 1252}, {"SJIS", 932}, {"SHIFTJIS", 932}, {"GBK", 936},
        {"GB2312", 936},    {"EUCKR", 949},      {"BIG5", 950}, {"UTF8", CP_UTF8},
    };
    for (const auto& [known, cp] : kCharsets) {
      if (charset == known) return cp;
    }
    win32::RaiseError(ERROR_INVALID_PARAMETER);
  }
  std::wstring wide;
  for (char c : name) wide += static_cast<wchar_t>(c == '_' ? '-' : c);
  DWORD cp = 0;
  if (::GetLocaleInfoEx(wide.c_str(), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                        reinterpret_cast<LPWSTR>(&cp), sizeof cp / sizeof(wchar_t)) == 0)
    win32::RaiseError(ERROR_INVALID_PARAMETER);
  return cp;
}

// Text in a double-byte code page: each lead byte and the byte after it are one
// character, which only the system upper-cases.
void UpperCaseDoubleByte(const TCodePageState& state, std::string_view text, std::string& out) {
  const TCodePage& page = state.Page;
  out.clear();
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = begin;
    while (end < text.size() && end - begin < kPiece)
      end += page.Lead[static_cast<unsigned char>(text[end])] ? 2 : 1;
    end = std::min(end, text.size());
    const std::string_view piece = text.substr(begin, end - begin);
    if (!AppendUpper(state.CodePage, piece, out, true)) {
      // Bytes the system cannot take as a whole: the single bytes from the table.
      for (std::size_t i = 0; i < piece.size(); ++i) {
        auto b = static_cast<unsigned char>(piece[i]);
        bool pair = page.Lead[b] && i + 1 < piece.size();
        out += static_cast<char>(pair ? b : page.Upper[b]);
        if (pair) out += piece[++i];
      }
    }
    begin = end;
  }
}

// UTF-8 text: every well-formed character upper-cased by the system, every
// byte that is not part of one unchanged.
void UpperCaseUtf8(const TCodePage& page, std::string_view text, std::string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (length > 1 && i + length <= text.size() && AppendUpper(CP_UTF8, text.substr(i, length), out, false)) {
      i += length;
    } else {
      out += static_cast<char>(page.Upper[b]);
      ++i;
    }
  }
}

}  // namespace

const TCodePage& UserCodePage() { return LoadedState().Page; }

void SelectCodePageLocale(const std::string& localeName) {
  TCodePageState& state = State();
  UINT cp = CodePageOfLocale(localeName);
  state.Page = LoadCodePage(cp);
  state.CodePage = cp;
  state.Loaded = true;
}

namespace {

// The bytes that begin a two-byte character of the ANSI code page, in which
// the system reads the names of the A functions.
const std::array<bool, 256>& NameLeadBytes() {
  static const std::array<bool, 256> lead = [] {
    std::array<bool, 256> bytes{};
    CPINFO info;
    if (::GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1) MarkLeadBytes(info, bytes);
    return bytes;
  }();
  return lead;
}

// Calls each(start) for the index of each character of path in turn.
template <typename TEach>
void ForEachCharacter(std::string_view path, TEach each) {
  const std::array<bool, 256>& lead = NameLeadBytes();
  for (std::size_t i = 0; i < path.size(); ++i) {
    each(i);
    if (lead[static_cast<unsigned char>(path[i])] && i + 1 < path.size()) ++i;
  }
}

}  // namespace

std::size_t AfterLastDelimiter(std::string_view path, bool colon) {
  std::size_t after = 0;
  ForEachCharacter(path, [&](std::size_t i) {
    if (path[i] == kPathDelimiter || (colon && path[i] == ':')) after = i + 1;
  });
  return after;
}

bool EndsWithDelimiter(std::string_view path) {
  std::size_t last = path.size();
  ForEachCharacter(path, [&](std::size_t i) { last = i; });
  return last + 1 == path.size() && path[last] == kPathDelimiter;
}

namespace win32 {

std::size_t AfterLastSeparator(std::string_view path) {
  std::size_t after = 0;
  ForEachCharacter(path, [&](std::size_t i) {
    if (path[i] == '\\' || path[i] == '/') after = i + 1;
  });
  return after;
}

}  // namespace win32

void UpperCaseText(std::string_view text, std::string& out) {
  const TCodePageState& state = LoadedState();
  const TCodePage& page = state.Page;
  switch (page.Charset) {
    case TCharset::csUtf8: UpperCaseUtf8(page, text, out); return;
    case TCharset::csDoubleByte: UpperCaseDoubleByte(state, text, out); return;
    case TCharset::csSingleByte: break;
  }
  out.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    out[i] = static_cast<char>(page.Upper[static_cast<unsigned char>(text[i])]);
}

}  // namespace vantrim::platform
