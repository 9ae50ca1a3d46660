#include "textfile/text_line_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "byte_scan.h"
#include "platform/durability.h"

namespace vantrim {

namespace {

constexpr char kLf = '\n';
constexpr char kCr = '\r';
constexpr char kEndMark = 26;
constexpr std::array<char, 2> kLineEndBytes = {kLf, kCr};

// Position of the first c in [from, to) of buffer, or to when there is none.
std::size_t FindByte(const char* buffer, std::size_t from, std::size_t to, char c) {
  if (from >= to) return to;
  const void* hit = std::memchr(buffer + from, c, to - from);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - buffer) : to;
}

// The stretch of the buffer whose line-end bytes are listed at a time; its
// list stays small and in the cache.
constexpr std::size_t kListedStretch = 4096;
// Line ends stored per window without looking whether there are so many; the
// list has room for them beyond the last real one.
constexpr std::size_t kStoredAtOnce = 4;
constexpr std::uint64_t kTopBit = std::uint64_t{1} << (kScanWindow - 1);

// The bytes written to a file between two starts of its writeback. A file no
// longer than this is left to its flush whole, so the many small files of a
// tree cost no call more.
constexpr std::uint64_t kWritebackStretch = 4 << 20;

// The room a file's buffer gets at first.
constexpr std::size_t kFirstBlock = 16 * 1024;

// The buffer holds whole scan windows, so that the window of the last byte can
// always be read.
std::size_t AllocatedSize(std::size_t bufferSize) {
  return (bufferSize + kScanWindow - 1) / kScanWindow * kScanWindow;
}

}  // namespace

std::size_t TTextLineFile::FirstBlock() const { return std::min(BufferSize, kFirstBlock); }

TTextLineFile::TTextLineFile(std::size_t bufferSize) : BufferSize(bufferSize < 1 ? 1 : bufferSize) {}

TTextLineFile::~TTextLineFile() = default;

void TTextLineFile::TPageBuffer::Allocate(std::size_t size) {
  constexpr std::size_t kPage = 4096;
  Block = std::make_unique_for_overwrite<char[]>(size + kPage - 1);
  const auto address = reinterpret_cast<std::uintptr_t>(Block.get());
  Start = Block.get() + (kPage - address % kPage) % kPage;
}

TTextLineFile::TSpanningLine::~TSpanningLine() { std::free(Data); }

void TTextLineFile::TSpanningLine::Append(const char* data, std::size_t size) {
  if (size > Capacity - Size) {
    std::size_t capacity = Capacity < 256 ? 256 : Capacity;
    while (capacity - Size < size) {
      if (capacity > SIZE_MAX / 2) throw std::bad_alloc();
      capacity *= 2;
    }
    void* grown = std::realloc(Data, capacity);
    if (grown == nullptr) throw std::bad_alloc();
    Data = static_cast<char*>(grown);
    Capacity = capacity;
  }
  if (size > 0) std::memcpy(Data + Size, data, size);
  Size += size;
}

void TTextLineFile::Reset() {
  File = platform::TFileHandle();
  Creator = nullptr;
  DropUnmade = false;
  NullOutput = false;
  Dropped = 0;
  Written = WritebackFrom = 0;
  Mode = TMode::tmClosed;
  Fill = Pos = Limit = 0;
  EndAt = EndCount = ListedTo = 0;
  BufferOffset = 0;
  OpenedSize = kSizeUnknown;
  AtEnd = false;
  MarkOffset = -1;
}

void TTextLineFile::Open(const std::string& path, platform::TOpenMode openMode, TMode mode) {
  Reset();
  Path = path;
  File = platform::OpenFile(path, openMode);
  Mode = mode;
}

void TTextLineFile::OpenInput(const std::string& path) {
  Open(path, platform::TOpenMode::omRead, TMode::tmReading);
}

void TTextLineFile::OpenInput(platform::TFileHandle file, const std::string& path, std::uint64_t openedSize) {
  Reset();
  Path = path;
  File = std::move(file);
  Mode = TMode::tmReading;
  OpenedSize = openedSize;
}

void TTextLineFile::CreateOutput(const std::string& path) {
  Open(path, platform::TOpenMode::omCreateWrite, TMode::tmWriting);
}

void TTextLineFile::CreateDeferredOutput(std::function<platform::TFileHandle()> create) {
  Reset();
  Path.clear();
  Creator = std::move(create);
  Mode = TMode::tmWriting;
}

void TTextLineFile::CreateNullOutput() {
  Reset();
  Path.clear();
  NullOutput = true;
  Mode = TMode::tmWriting;
}

void TTextLineFile::EnsureFile() {
  if (File.IsOpen() || !Creator) return;
  std::function<platform::TFileHandle()> create = std::move(Creator);
  Creator = nullptr;
  File = create();
}

platform::TFileHandle TTextLineFile::StoreAndRelease() {
  EnsureFile();
  StoreBuffer();
  Mode = TMode::tmClosed;
  Fill = Pos = Limit = 0;
  return std::move(File);
}

void TTextLineFile::Discard() { Reset(); }

void TTextLineFile::Grow(std::size_t capacity, std::size_t keep) {
  TPageBuffer grown;
  grown.Allocate(AllocatedSize(capacity));
  if (keep > 0) std::memcpy(grown.get(), Buffer.get(), keep);
  Buffer = std::move(grown);
  Capacity = capacity;
}

bool TTextLineFile::FillBuffer() {
  // A block that came back full asks for the whole buffer size next time.
  if (Capacity < BufferSize && Fill == Capacity) Grow(Capacity == 0 ? FirstBlock() : BufferSize, 0);
  BufferOffset += static_cast<std::int64_t>(Fill);
  // Empty until the read succeeds, so a failed read leaves nothing half-read.
  Fill = Pos = Limit = 0;
  EndAt = EndCount = ListedTo = 0;
  if (!Ends) Ends = std::make_unique_for_overwrite<std::uint32_t[]>(kListedStretch + kStoredAtOnce);
  char* buffer = Buffer.get();
  Fill = platform::ReadFile(File, buffer, Capacity);
  // The scan reads whole windows; the rest of the last one is cleared so that
  // it never reads bytes that were never written.
  std::memset(buffer + Fill, 0, AllocatedSize(Fill) - Fill);
  // The data ends at the first 26 wherever it stands, so one search per block
  // finds it and the line scan never has to look for it.
  Limit = FindByte(buffer, 0, Fill, kEndMark);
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
    // A read that came back short is the end of the file there and then; at
    // the size the file was opened with, the read that would find it is
    // spared. Short elsewhere (a file that shrank or grew, or a system that
    // returns less than it has), the next read tells.
    if ((Fill < Capacity && static_cast<std::uint64_t>(BufferOffset) + Fill == OpenedSize) || !FillBuffer()) {
      AtEnd = true;
      return false;
    }
  }
  return true;
}

void TTextLineFile::GetLine(std::string& line) { line.assign(ReadLine()); }

void TTextLineFile::ListLineEnds() {
  const char* buffer = Buffer.get();
  const std::size_t to = std::min(ListedTo + kListedStretch, AllocatedSize(Limit));
  std::uint32_t* const ends = Ends.get();
  std::size_t count = 0;
  for (std::size_t window = ListedTo; window < to; window += kScanWindow) {
    // Bytes from a mark on are no data, and an LF right after a CR that has
    // been consumed with it is passed over.
    const std::size_t consumed = Pos > window ? Pos - window : 0;
    const std::size_t data = Limit - window;
    std::uint64_t bits = WindowBits(buffer + window, kLineEndBytes);
    if (consumed > 0) bits &= consumed < kScanWindow ? ~std::uint64_t{0} << consumed : 0;
    if (data < kScanWindow) bits &= (std::uint64_t{1} << data) - 1;
    // The first four are stored whether they exist or not, which spares the
    // branch that a varying number of line ends per window would mispredict.
    // A missing one is stored as the window's last byte and not counted; the
    // top bit keeps countr_zero from the zero it would test for.
    std::size_t found = 0;
    for (std::size_t k = 0; k < kStoredAtOnce; ++k) {
      const auto at = static_cast<std::size_t>(std::countr_zero(bits | kTopBit));
      ends[count + k] = static_cast<std::uint32_t>(window + at);
      found += bits != 0;
      bits &= bits - 1;
    }
    for (; bits != 0; bits &= bits - 1)
      ends[count + found++] =
          static_cast<std::uint32_t>(window + static_cast<std::size_t>(std::countr_zero(bits)));
    count += found;
  }
  EndAt = 0;
  EndCount = count;
  ListedTo = to;
}

std::size_t TTextLineFile::NextLineEndByte() {
  while (EndAt == EndCount) {
    if (ListedTo >= Limit) return Limit;
    ListLineEnds();
  }
  return Ends[EndAt];
}

std::string_view TTextLineFile::ReadOtherLine() {
  if (Pos == Limit && !DataAhead()) return {};
  const char* buffer = Buffer.get();
  std::size_t end = NextLineEndByte();
  // A line whose end lies beyond the stretch listed so far.
  if (end < Limit && (buffer[end] == kLf || (end + 1 < Limit && buffer[end + 1] == kLf))) {
    std::string_view line(buffer + Pos, end - Pos);
    Pos = end + (buffer[end] == kLf ? 1 : 2);
    EndAt += 1;
    if (EndAt < EndCount && Ends[EndAt] < Pos) EndAt += 1;
    return line;
  }
  // Every CR is dropped; an LF ends the line, so CR LF ends it too, also when
  // the pair is split by the end of a block.
  Spanning.Clear();
  for (;;) {
    buffer = Buffer.get();
    Spanning.Append(buffer + Pos, end - Pos);
    if (end == Limit) {
      Pos = Limit;
      if (!DataAhead()) return Spanning.View();
    } else {
      Pos = end + 1;
      EndAt += 1;
      if (buffer[end] == kLf) return Spanning.View();
    }
    end = NextLineEndByte();
  }
}

void TTextLineFile::StoreAhead(std::string_view bytes) {
  if (NullOutput) return;
  EnsureFile();
  WriteToFile(bytes.data(), bytes.size());
}

void TTextLineFile::WriteToFile(const char* data, std::size_t size) {
  platform::WriteFile(File, data, size);
  Written += size;
  // A long file's blocks go on to the disk while the rest is filtered and
  // written, not all at its flush.
  if (Written - WritebackFrom >= kWritebackStretch) {
    platform::StartWritebackFrom(File, WritebackFrom);
    WritebackFrom = Written;
  }
}

void TTextLineFile::StoreBuffer() {
  if (Fill == 0) return;
  if (NullOutput) {
    Fill = 0;
    return;
  }
  if (DropsWhileUnmade()) {
    Dropped += Fill;
    Fill = 0;
    return;
  }
  EnsureFile();
  WriteToFile(Buffer.get(), Fill);
  Fill = 0;
}

void TTextLineFile::PutText(std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t size = bytes.size();
  if (size <= Capacity - Fill) {
    if (size > 0) std::memcpy(Buffer.get() + Fill, data, size);
    Fill += size;
    return;
  }
  if (Capacity < BufferSize) {
    Grow(Capacity == 0 ? FirstBlock() : BufferSize, Fill);
    PutText(bytes);
    return;
  }
  if (size >= Capacity) {
    StoreBuffer();
    if (NullOutput) return;
    if (DropsWhileUnmade()) {
      Dropped += size;
      return;
    }
    EnsureFile();
    WriteToFile(data, size);
    return;
  }
  // Top the buffer up so that the system still gets whole blocks.
  std::size_t part = Capacity - Fill;
  std::memcpy(Buffer.get() + Fill, data, part);
  Fill = Capacity;
  StoreBuffer();
  std::memcpy(Buffer.get(), data + part, size - part);
  Fill = size - part;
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
  Fill = Pos = Limit = 0;
  platform::CloseFile(File);
}

}  // namespace vantrim
