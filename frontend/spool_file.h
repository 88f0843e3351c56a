// TSpoolFile is an unnamed temporary file that the desktop program writes
// what a run gathers to (the whole log, the report's rows) instead of
// holding it in memory: nobody else can open it, and it vanishes with the
// program however it ends, as its name is removed as soon as it exists.
// When none can be made, or an emptying fails, it is closed and IsOpen
// answers false; its owner then keeps what it can some other way.
#ifndef PELORIN_FRONTEND_SPOOL_FILE_H
#define PELORIN_FRONTEND_SPOOL_FILE_H

#include <cstddef>
#include <cstdint>

namespace pelorin::frontend {

class TSpoolFile {
 public:
  TSpoolFile();
  ~TSpoolFile();
  TSpoolFile(TSpoolFile&& other) noexcept;
  TSpoolFile& operator=(TSpoolFile&& other) noexcept;
  TSpoolFile(const TSpoolFile&) = delete;
  TSpoolFile& operator=(const TSpoolFile&) = delete;

  bool IsOpen() const { return descriptor_ >= 0; }
  // The bytes written since it was made or last emptied.
  int64_t Size() const { return size_; }
  // Writes the bytes at the end; false when it is closed or the write
  // fails, which leaves Size as it was.
  bool Append(const char* data, size_t size);
  // Reads `size` bytes from `offset` on; false when they cannot all be read.
  bool Read(int64_t offset, char* data, size_t size) const;
  // Empties it; false when it is closed or cannot be emptied, which closes it.
  bool Clear();
  void Close();

 private:
  int descriptor_ = -1;
  int64_t size_ = 0;
};

}  // namespace pelorin::frontend

#endif  // PELORIN_FRONTEND_SPOOL_FILE_H
