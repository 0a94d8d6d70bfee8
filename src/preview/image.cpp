// The picture builder: a reference the display side can draw. A picture on the local volume is
// drawn from its own path; one on any other volume is first copied into the image cache, since
// the display side only reads local files.
#include <memory>

#include "orva/preview/image_cache.h"
#include "preview/builders.h"

namespace orva::preview::detail {

Result buildImage(const Context& ctx, const Request& req, Result res, const vfs::FileInfo& fi,
                  const std::string& format, const picture::Header& cfg) {
  res.Kind = Kind::Image;
  res.Meta.ImageFormat = format;
  // The size as the picture stands: a photo taken with the camera turned is reported as it is
  // drawn, not as its pixels are stored.
  res.Meta.Width = cfg.ShownWidth();
  res.Meta.Height = cfg.ShownHeight();
  // Everything from the header and the record is filled before the volume is looked at, so a
  // picture that is too large or was not copied still reports what it is.
  auto ref = std::make_shared<ImageRef>();
  ref->Loc = req.Loc;
  ref->Size = fi.Size;
  ref->ModTime = fi.ModTime;
  ref->Format = format;
  ref->Width = cfg.ShownWidth();
  ref->Height = cfg.ShownHeight();
  res.Image = ref;

  vfs::FS& fsys = *req.Loc.FS;
  if (fsys.Kind() == vfs::KindLocal) {
    ref->Local = req.Loc.Path;  // as given: a link is drawn through itself
  } else if (ref->Size > req.MaxRemoteImageBytes) {
    ref->TooLarge = true;
  } else if (req.Images) {
    auto local = req.Images->Fetch(ctx, fsys, req.Loc.Path, ref->Size, ref->ModTime);
    if (local.ok()) {
      ref->Local = std::move(*local);
    } else {
      res.Err = local.error();  // the kind stays Image: the picture is known, only not here
    }
  }
  return res;
}

}  // namespace orva::preview::detail
