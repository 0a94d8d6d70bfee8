// INTERIM picture builder: the reference is filled from the header and the record, and a
// picture on the local volume is drawn from its own path. Copying remote pictures into the image
// cache comes with the builder that replaces this file; until then a remote picture has no local
// file (and one above the size limit is flagged).
#include <memory>

#include "preview/builders.h"

namespace orva::preview::detail {

Result buildImage(const Context& /*ctx*/, const Request& req, Result res, const vfs::FileInfo& fi,
                  const std::string& format, const picture::Header& cfg) {
  res.Kind = Kind::Image;
  res.Meta.ImageFormat = format;
  res.Meta.Width = cfg.Width;
  res.Meta.Height = cfg.Height;
  ImageRef ref;
  ref.Loc = req.Loc;
  ref.Size = fi.Size;
  ref.ModTime = fi.ModTime;
  ref.Format = format;
  ref.Width = cfg.Width;
  ref.Height = cfg.Height;
  if (req.Loc.FS && req.Loc.FS->Kind() == vfs::KindLocal) {
    ref.Local = req.Loc.Path;
  } else if (ref.Size > req.MaxRemoteImageBytes) {
    ref.TooLarge = true;
  }
  res.Image = std::make_shared<const ImageRef>(std::move(ref));
  return res;
}

}  // namespace orva::preview::detail
