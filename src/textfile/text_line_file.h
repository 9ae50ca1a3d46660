// A text file read or written line by line, with the tool's line-end rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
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
  // Creates the file, or empties an existing one, for writing.
  void CreateOutput(const std::string& path);

  // True when no further line is to be read: no byte left, or the next byte is
  // the end-of-data mark. Consumes nothing.
  bool AtEndOfInput();
  // Reads the next line into line (its storage is reused) and moves past its
  // line end.
  void GetLine(std::string& line);
  // GetLine without the copy: the line stays valid until the next reading call
  // or CloseFile. It points into the buffer when the line lies in one block.
  std::string_view ReadLine();
  // Writes the line's bytes, then CR LF.
  void PutLine(std::string_view line);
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

  // Releases any file and resets the buffer state; leaves the mode closed.
  void Reset();
  // Opens path through the platform and enters mode; closed when that fails.
  void Open(const std::string& path, platform::TOpenMode openMode, TMode mode);
  // Reading: makes a byte of data available at Pos, reading the next block when
  // the buffer is used up. False at the end of the data, which it records.
  bool DataAhead();
  // Reads the next block into the buffer; false at the end of the file.
  bool FillBuffer();
  // Writing: adds bytes to the buffer, storing full blocks; a run of at least a
  // block goes to the system directly.
  void Append(const char* data, std::size_t size);
  // Writing: stores what the buffer holds.
  void StoreBuffer();

  std::string Path;
  TMode Mode = TMode::tmClosed;
  platform::TFileHandle File;
  // The buffer starts on a page: the system copies to and from a buffer that
  // shares the alignment of its own pages several times faster.
  static constexpr std::align_val_t kBufferAlignment{4096};
  struct TBufferDelete {
    void operator()(char* buffer) const { ::operator delete[](buffer, kBufferAlignment); }
  };

  std::size_t BufferSize;
  std::unique_ptr<char[], TBufferDelete> Buffer;  // allocated at the first opening
  std::string Spanning;                           // reading: a line that runs across blocks
  std::size_t Fill = 0;                           // bytes in the buffer
  std::size_t Pos = 0;                            // reading: next byte to consume
  std::size_t Limit = 0;                          // reading: end of the data in the buffer (a mark or Fill)
  std::size_t NextCr = 0;                         // reading: first CR at or after Pos, or Limit
  std::int64_t BufferOffset = 0;                  // reading: file offset of Buffer[0]
  bool AtEnd = false;
  std::int64_t MarkOffset = -1;
};

}  // namespace vantrim
