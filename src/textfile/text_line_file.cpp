#include "textfile/text_line_file.h"

#include <cstring>
#include <utility>

namespace vantrim {

namespace {

constexpr char kLf = '\n';
constexpr char kCr = '\r';
constexpr char kEndMark = 26;

// Position of the first c in [from, to) of buffer, or to when there is none.
std::size_t FindByte(const char* buffer, std::size_t from, std::size_t to, char c) {
  if (from >= to) return to;
  const void* hit = std::memchr(buffer + from, c, to - from);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - buffer) : to;
}

}  // namespace

TTextLineFile::TTextLineFile(std::size_t bufferSize) : BufferSize(bufferSize < 1 ? 1 : bufferSize) {}

TTextLineFile::~TTextLineFile() = default;

void TTextLineFile::Reset() {
  File = platform::TFileHandle();
  Mode = TMode::tmClosed;
  Fill = Pos = Limit = NextCr = 0;
  BufferOffset = 0;
  AtEnd = false;
  MarkOffset = -1;
}

void TTextLineFile::Open(const std::string& path, platform::TOpenMode openMode, TMode mode) {
  Reset();
  Path = path;
  File = platform::OpenFile(path, openMode);
  if (!Buffer) Buffer.reset(static_cast<char*>(::operator new[](BufferSize, kBufferAlignment)));
  Mode = mode;
}

void TTextLineFile::OpenInput(const std::string& path) {
  Open(path, platform::TOpenMode::omRead, TMode::tmReading);
}

void TTextLineFile::CreateOutput(const std::string& path) {
  Open(path, platform::TOpenMode::omCreateWrite, TMode::tmWriting);
}

bool TTextLineFile::FillBuffer() {
  BufferOffset += static_cast<std::int64_t>(Fill);
  // Empty until the read succeeds, so a failed read leaves nothing half-read.
  Fill = Pos = Limit = NextCr = 0;
  Fill = platform::ReadFile(File, Buffer.get(), BufferSize);
  // The data ends at the first 26 wherever it stands, so one search per block
  // finds it and the line scan never has to look for it.
  Limit = FindByte(Buffer.get(), 0, Fill, kEndMark);
  NextCr = FindByte(Buffer.get(), 0, Limit, kCr);
  return Fill > 0;
}

bool TTextLineFile::DataAhead() {
  while (Pos == Limit) {
    if (AtEnd) return false;
    if (Limit < Fill) {
      MarkOffset = BufferOffset + static_cast<std::int64_t>(Limit);
      AtEnd = true;
      return false;
    }
    if (!FillBuffer()) {
      AtEnd = true;
      return false;
    }
  }
  return true;
}

bool TTextLineFile::AtEndOfInput() { return !DataAhead(); }

void TTextLineFile::GetLine(std::string& line) { line.assign(ReadLine()); }

std::string_view TTextLineFile::ReadLine() {
  Spanning.clear();
  bool assembling = false;
  while (DataAhead()) {
    const char* buffer = Buffer.get();
    std::size_t lf = FindByte(buffer, Pos, Limit, kLf);
    if (!assembling && lf < Limit && NextCr + 1 >= lf) {
      // The common case: the line lies in the buffer with no CR but, perhaps,
      // the one of its CR LF.
      bool crLf = NextCr < lf;
      std::string_view line(buffer + Pos, (crLf ? NextCr : lf) - Pos);
      Pos = lf + 1;
      if (crLf) NextCr = FindByte(buffer, Pos, Limit, kCr);
      return line;
    }
    assembling = true;
    // Every CR before the LF is dropped; CR LF then ends the line at the LF.
    while (NextCr < lf) {
      Spanning.append(buffer + Pos, NextCr - Pos);
      Pos = NextCr + 1;
      NextCr = FindByte(buffer, Pos, Limit, kCr);
    }
    Spanning.append(buffer + Pos, lf - Pos);
    if (lf < Limit) {
      Pos = lf + 1;
      return Spanning;
    }
    // The line goes on in the next block. A CR last in this block needs no look
    // ahead: dropped, it leaves an LF that follows to end the line as CR LF does.
    Pos = Limit;
  }
  return Spanning;
}

void TTextLineFile::StoreBuffer() {
  if (Fill == 0) return;
  platform::WriteFile(File, Buffer.get(), Fill);
  Fill = 0;
}

void TTextLineFile::Append(const char* data, std::size_t size) {
  if (size <= BufferSize - Fill) {
    std::memcpy(Buffer.get() + Fill, data, size);
    Fill += size;
    return;
  }
  if (size >= BufferSize) {
    StoreBuffer();
    platform::WriteFile(File, data, size);
    return;
  }
  // Top the buffer up so that the system still gets whole blocks.
  std::size_t part = BufferSize - Fill;
  std::memcpy(Buffer.get() + Fill, data, part);
  Fill = BufferSize;
  StoreBuffer();
  std::memcpy(Buffer.get(), data + part, size - part);
  Fill = size - part;
}

void TTextLineFile::PutLine(std::string_view line) {
  if (line.size() + 2 <= BufferSize - Fill) {
    char* out = Buffer.get() + Fill;
    std::memcpy(out, line.data(), line.size());
    out[line.size()] = kCr;
    out[line.size() + 1] = kLf;
    Fill += line.size() + 2;
    return;
  }
  Append(line.data(), line.size());
  Append("\r\n", 2);
}

void TTextLineFile::CloseFile() {
  if (Mode == TMode::tmClosed) return;
  TMode mode = Mode;
  Mode = TMode::tmClosed;
  if (mode == TMode::tmWriting) {
    try {
      StoreBuffer();
    } catch (...) {
      // The file is released even when its last block cannot be stored.
      Fill = 0;
      File = platform::TFileHandle();
      throw;
    }
  }
  Fill = Pos = Limit = NextCr = 0;
  platform::CloseFile(File);
}

}  // namespace vantrim
