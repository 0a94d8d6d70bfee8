// Build: classifies an entry and hands it to the builder for its kind. The order of the checks
// decides conflicts: the record alone settles directories, special files and empty files (so a
// pipe or device is never opened); then a picture header wins over the extension (a PNG named
// a.pdf is a picture), an extension wins over content (an MP3 that starts like text is audio),
// and only files that none of these claim are checked for binary content.
#include "orva/preview/preview.h"

#include "orva/picture/registry.h"
#include "preview/build.h"
#include "preview/builders.h"

namespace orva::preview {

Result Build(const Context& ctx, Request req) {
  req.defaults();
  Result res;
  res.Meta.Path = req.Loc.Path;
  if (Error e = ctx.Err()) {
    res.Kind = Kind::Error;
    res.Err = e;
    return res;
  }
  if (!req.Loc.FS) {
    res.Kind = Kind::Error;
    res.Err = Error::New("preview " + req.Loc.Path + ": no volume given");
    return res;
  }
  vfs::FS& fsys = *req.Loc.FS;

  vfs::FileInfo fi;
  if (!req.Info.Name.empty()) {
    fi = req.Info;
  } else {
    auto st = fsys.Lstat(ctx, req.Loc.Path);
    if (!st.ok()) {
      res.Kind = Kind::Error;
      res.Err = st.error();
      return res;
    }
    fi = std::move(*st);
  }
  res.Meta.Label = KindLabel(fi);
  res.Meta.Size = fi.Size;
  res.Meta.Mode = fi.Mode;
  res.Meta.ModTime = fi.ModTime;

  const vfs::FileInfo* eff = &fi;
  if (fi.IsSymlink()) {
    if (auto target = fsys.ReadLink(ctx, req.Loc.Path); target.ok()) {
      res.Meta.LinkTarget = std::move(*target);
    }
    if (!fi.Target) {
      res.Kind = Kind::Special;
      if (fi.LinkErr) res.Err = Wrap("broken symlink", fi.LinkErr);
      return res;
    }
    eff = fi.Target.get();
  }

  if (eff->IsDir()) return detail::buildDir(ctx, req, std::move(res));
  if ((eff->Mode & vfs::TypeMask) != 0) {
    res.Kind = Kind::Special;
    return res;
  }
  if (eff->Size == 0) {
    res.Kind = Kind::Empty;
    return res;
  }

  auto head = detail::readHead(ctx, fsys, req.Loc.Path, req.MaxBytes);
  if (!head.ok()) {
    res.Kind = Kind::Error;
    res.Err = head.error();
    return res;
  }
  const std::string& bytes = head->bytes;

  const auto headBytes = std::as_bytes(std::span(bytes.data(), bytes.size()));
  auto pic = picture::DecodeHeader(headBytes);
  // Phone photos carry Exif, XMP and ICC segments before the frame header, sometimes more than
  // a head holds, and TIFF writers put the image directory after the pixels: a head that begins
  // like such a format is followed through the file to its header.
  if (!pic.ok() && head->truncated) {
    const picture::Decoder* d = picture::Find(headBytes);
    if (d != nullptr && d->DecodeHeaderAt != nullptr) {
      pic = detail::headerBeyondHead(ctx, fsys, req.Loc.Path, *d);
      if (Error e = ctx.Err()) {
        res.Kind = Kind::Error;
        res.Err = e;
        return res;
      }
    }
  }
  if (pic.ok()) return detail::buildImage(ctx, req, std::move(res), *eff, pic->Format, *pic);

  const std::string ext = detail::extOf(req.Loc.Path);
  if (ext == ".pdf") return detail::buildPDF(ctx, req, std::move(res));
  if (detail::isAudioExt(ext)) return detail::buildMedia(ctx, req, std::move(res), Kind::Audio);
  if (detail::isVideoExt(ext)) return detail::buildMedia(ctx, req, std::move(res), Kind::Video);

  if (detail::isBinary(bytes)) {
    res.Kind = Kind::Binary;
    return res;
  }
  res.Kind = Kind::Text;
  res.Truncated = head->truncated;
  return detail::highlightInto(ctx, req, std::move(res), detail::baseName(req.Loc.Path), bytes);
}

}  // namespace orva::preview
