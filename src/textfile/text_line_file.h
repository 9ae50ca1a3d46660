// A text file read or written line by line, with the tool's line-end rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vantrim {

// Reading: a line ends at LF or CR LF, a CR not followed by LF is dropped, and
// the first byte 26 ends the data wherever it stands. Writing: each line's bytes
// unchanged, then CR LF. All system I/O goes through one buffer, a block at a
// time. Every refused step raises EInOutError; nothing is reported otherwise.
class TTextLineFile {
 public:
  static constexpr std::size_t kDefaultBufferSize = 256 * 1024;

  // bufferSize is the block size of reads and writes (at least 1).
  explicit TTextLineFile(std::size_t bufferSize = kDefaultBufferSize);
  TTextLineFile(const TTextLineFile&) = delete;
  TTextLineFile& operator=(const TTextLineFile&) = delete;
  // Releases a file still open, without storing its buffer or reporting.
  ~TTextLineFile();

  // Opens an existing file for reading; others may read it, not write it.
  void OpenInput(const std::string& path);
  // Reads from a file that is already open for reading; path names it.
  // openedSize, when known, is the file's size at its opening: a read that
  // comes back short exactly there is taken as the end, with no further read
  // to find it; a read that ends anywhere else is followed by the next.
  static constexpr std::uint64_t kSizeUnknown = UINT64_MAX;
  void OpenInput(platform::TFileHandle file, const std::string& path,
                 std::uint64_t openedSize = kSizeUnknown);
  // Creates the file, or empties an existing one, for writing.
  void CreateOutput(const std::string& path);
  // Writing with no file yet: lines are held in the buffer, and create makes
  // the file when the buffer must first be stored (it is full, or the file is
  // closed or released).
  void CreateDeferredOutput(std::function<platform::TFileHandle()> create);
  // Writing to no file at all: every byte written is dropped. For a run that
  // only counts what it would write.
  void CreateNullOutput();

  // Writing with a deferred file: while the file is not made, a full buffer
  // is dropped instead of stored and its bytes counted in DroppedBytes; for
  // output that may turn out not to be wanted.
  void DropWhileUnmade(bool drop) { DropUnmade = drop; }
  bool DropsWhileUnmade() const { return DropUnmade && !File.IsOpen() && static_cast<bool>(Creator); }
  std::uint64_t DroppedBytes() const { return Dropped; }
  // Writing: makes a deferred file and stores bytes in it ahead of what the
  // buffer holds: the bytes a drop left out.
  void StoreAhead(std::string_view bytes);

  // Writing: true once the file has been made.
  bool HasFile() const { return File.IsOpen(); }
  // Writing: the bytes held in the buffer and not yet stored.
  std::string_view HeldBytes() const { return {Buffer.get(), Fill}; }
  // Writing: stores what the buffer holds (making a deferred file first) and
  // hands the open file over; the mode becomes closed.
  platform::TFileHandle StoreAndRelease();
  // Drops what the buffer holds and closes the file without storing or
  // reporting; a deferred file that was never made stays unmade.
  void Discard();
  // The open file (reading: for the bytes after an end-of-data mark).
  platform::TFileHandle& Handle() { return File; }

  // True when no further line is to be read: no byte left, or the next byte is
  // the end-of-data mark. Consumes nothing.
  bool AtEndOfInput() { return Pos == Limit && !DataAhead(); }
  // Reads the next line into line (its storage is reused) and moves past its
  // line end.
  void GetLine(std::string& line);
  // GetLine without the copy: the line stays valid until the next reading call
  // or CloseFile. It points into the buffer when the line lies in one block.
  std::string_view ReadLine() {
    // The common case, inline: the next line-end byte found is an LF, or a CR
    // with an LF after it.
    if (EndAt < EndCount) {
      const char* buffer = Buffer.get();
      const std::size_t end = Ends[EndAt];
      const std::string_view line(buffer + Pos, end - Pos);
      if (buffer[end] == '\n') {
        Pos = end + 1;
        EndAt += 1;
        return line;
      }
      if (EndAt + 1 < EndCount && Ends[EndAt + 1] == end + 1 && buffer[end + 1] == '\n') {
        Pos = end + 2;
        EndAt += 2;
        return line;
      }
    }
    return ReadOtherLine();
  }
  // Writes the line's bytes, then CR LF.
  void PutLine(std::string_view line) {
    if (line.size() + 2 <= Capacity - Fill) {
      char* out = Buffer.get() + Fill;
      // An empty line may have no bytes at all behind it, and memcpy may not be
      // given a null pointer even for no bytes.
      if (!line.empty()) std::memcpy(out, line.data(), line.size());
      out[line.size()] = '\r';
      out[line.size() + 1] = '\n';
      Fill += line.size() + 2;
      return;
    }
    PutText(line);
    PutText("\r\n");
  }
  // Writes bytes as they are, without a line end: a line written in parts ends
  // with the PutLine of its last part.
  void PutText(std::string_view bytes);
  // Writing: stores what the buffer holds, then closes. Reading: closes. The
  // file is released even when storing or closing fails. Does nothing on a
  // file that is not open.
  void CloseFile();

  // After AtEndOfInput returned true: whether the data ended at a byte 26, and
  // its offset in the file.
  bool EndedAtMark() const { return MarkOffset >= 0; }
  std::int64_t EndMarkOffset() const { return MarkOffset; }

 private:
  enum class TMode { tmClosed, tmReading, tmWriting };

  // A buffer that starts on a page: the system copies to and from a buffer
  // that shares the alignment of its own pages several times faster. It is
  // carved from a plain allocation a page larger, which the allocator reuses
  // from file to file; over-aligned blocks it does not reuse as readily.
  class TPageBuffer {
   public:
    // Makes room for size bytes, starting on a page; the old bytes are gone.
    void Allocate(std::size_t size);
    char* get() const { return Start; }

   private:
    std::unique_ptr<char[]> Block;
    char* Start = nullptr;
  };

  // The bytes of a line that runs across blocks. Grown with realloc, which
  // moves a large block by remapping its pages instead of copying them, so a
  // long line never needs room for two copies of itself.
  class TSpanningLine {
   public:
    TSpanningLine() = default;
    TSpanningLine(const TSpanningLine&) = delete;
    TSpanningLine& operator=(const TSpanningLine&) = delete;
    ~TSpanningLine();
    void Clear() { Size = 0; }
    void Append(const char* data, std::size_t size);
    std::string_view View() const { return {Data, Size}; }

   private:
    char* Data = nullptr;
    std::size_t Size = 0;
    std::size_t Capacity = 0;
  };

  // Releases any file and resets the buffer state; leaves the mode closed.
  void Reset();
  // Opens path through the platform and enters mode; closed when that fails.
  void Open(const std::string& path, platform::TOpenMode openMode, TMode mode);
  // Reading: makes a byte of data available at Pos, reading the next block when
  // the buffer is used up. False at the end of the data, which it records.
  bool DataAhead();
  // Reads the next block into the buffer; false at the end of the file.
  bool FillBuffer();
  // Reading: lists the LF and CR bytes at or after Pos of the next stretch of
  // the buffer in Ends.
  void ListLineEnds();
  // Reading: the first LF or CR at or after Pos, or Limit when there is none.
  std::size_t NextLineEndByte();
  // ReadLine for the lines that the inline part does not read.
  std::string_view ReadOtherLine();
  // Writing: stores what the buffer holds.
  void StoreBuffer();
  // Writing: writes size bytes of data to the file, and starts the writeback
  // of a long file's every stretch as it is written.
  void WriteToFile(const char* data, std::size_t size);
  // Writing: makes a deferred file that is not made yet.
  void EnsureFile();
  // The room of the first block: kFirstBlock, or BufferSize when that is less.
  std::size_t FirstBlock() const;
  // Gives the buffer room for capacity bytes (at most BufferSize), keeping
  // the first keep bytes it holds.
  void Grow(std::size_t capacity, std::size_t keep);

  std::string Path;
  TMode Mode = TMode::tmClosed;
  platform::TFileHandle File;
  std::function<platform::TFileHandle()> Creator;  // writing: makes a deferred file
  bool DropUnmade = false;                         // writing: see DropWhileUnmade
  bool NullOutput = false;                         // writing: see CreateNullOutput
  std::uint64_t Dropped = 0;
  std::uint64_t Written = 0;        // writing: bytes written to the file
  std::uint64_t WritebackFrom = 0;  // writing: where the writeback not yet started begins
  std::size_t BufferSize;
  TPageBuffer Buffer;  // allocated at the first read or write
  // The room in Buffer: a small first block, then BufferSize once a file needs
  // more, so that the many small files of a folder need no large allocation.
  std::size_t Capacity = 0;
  TSpanningLine Spanning;  // reading: a line that runs across blocks
  std::size_t Fill = 0;    // bytes in the buffer
  std::size_t Pos = 0;     // reading: next byte to consume
  std::size_t Limit = 0;   // reading: end of the data in the buffer (a mark or Fill)
  // Reading: the positions of the LF and CR bytes in [Pos, ListedTo), in order.
  std::unique_ptr<std::uint32_t[]> Ends;
  std::size_t EndAt = 0;          // reading: the first entry of Ends not yet consumed
  std::size_t EndCount = 0;       // reading: the entries in Ends
  std::size_t ListedTo = 0;       // reading: where the listed stretch ends
  std::int64_t BufferOffset = 0;  // reading: file offset of Buffer[0]
  // Reading: the size the file was opened with (OpenInput).
  std::uint64_t OpenedSize = kSizeUnknown;
  bool AtEnd = false;
  std::int64_t MarkOffset = -1;
};

}  // namespace vantrim
