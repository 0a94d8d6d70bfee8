#include "archivefs/source.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <fmt/format.h>

#include "orva/vfs/errors.h"

namespace orva::archivefs::detail {
namespace {

// A read-only file over shared bytes. Close may come from any thread; reads after it fail.
class MemoryFile final : public vfs::File {
 public:
  explicit MemoryFile(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}

  Error Close() override {
    if (closed_.exchange(true)) return ErrClosed;
    return {};
  }
  IOResult Read(std::span<std::byte> buf) override {
    IOResult r = ReadAt(buf, pos_);
    pos_ += static_cast<int64_t>(r.N);
    return r;
  }
  IOResult ReadAt(std::span<std::byte> buf, int64_t offset) override {
    if (closed_) return {0, ErrClosed};
    if (offset < 0) return {0, Error::New("read: negative offset")};
    const auto size = static_cast<int64_t>(bytes_->size());
    if (offset >= size) return {0, ErrEOF};
    const size_t n = std::min(buf.size(), static_cast<size_t>(size - offset));
    std::memcpy(buf.data(), bytes_->data() + offset, n);
    return {n, n < buf.size() ? ErrEOF : Error{}};
  }
  Expected<vfs::FileInfo> Stat() override {
    vfs::FileInfo fi;
    fi.Size = static_cast<int64_t>(bytes_->size());
    fi.Mode = 0444;
    return fi;
  }
  Error Sync() override { return {}; }
  IOResult Write(std::span<const std::byte>) override { return {0, vfs::ErrReadOnly}; }

 private:
  std::shared_ptr<const std::string> bytes_;
  std::atomic<bool> closed_ = false;
  int64_t pos_ = 0;
};

}  // namespace

Source HostSource(std::shared_ptr<vfs::FS> host, std::string path, int64_t size) {
  Source s;
  s.size = size;
  // A local file is opened by path, which a forked worker can do as well as this process.
  s.openInWorker = host->Kind() == vfs::KindLocal;
  s.open = [host = std::move(host), path = std::move(path),
            size](const Context& ctx) -> Expected<std::unique_ptr<vfs::File>> {
    auto f = host->Open(ctx, path);
    if (!f.ok()) return f.error();
    // A file that cannot say its size is trusted; one that says another size has changed.
    if (auto st = (*f)->Stat(); st.ok() && st->Size != size) {
      (void)(*f)->Close();
      return Error::New(fmt::format("archive {}: changed since it was read ({} bytes, was {})",
                                    path, st->Size, size));
    }
    return std::move(*f);
  };
  return s;
}

Source MemorySource(std::shared_ptr<const std::string> bytes) {
  Source s;
  s.size = static_cast<int64_t>(bytes->size());
  s.openInWorker = true;  // a forked worker has a copy of the bytes
  s.open = [bytes = std::move(bytes)](const Context&) -> Expected<std::unique_ptr<vfs::File>> {
    return std::unique_ptr<vfs::File>(std::make_unique<MemoryFile>(bytes));
  };
  return s;
}

}  // namespace orva::archivefs::detail
