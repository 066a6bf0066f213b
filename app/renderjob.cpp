#include "renderjob.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <new>

#include "exiftags.h"
#include "iccprofile.h"
#include "image_ops.h"
#include "vg_canvas.h"
#include "vg_filesafety.h"
#include "vg_filter.h"
#include "vg_filter_codecs.h"
#include "vg_pixelpool.h"

namespace {
// Mirrored left to right, then turned clockwise by Rotation: that is the
// picture turned the other way, then mirrored.
bool LoadPicture(const std::string& FileName, int Rotation, bool Mirror, TvgBitmap& Into) {
  std::error_code Ec;
  if (!std::filesystem::exists(FileName, Ec) ||
      !CreateDefaultFilter()->LoadFromFile(FileName, static_cast<float>(Mirror ? -Rotation : Rotation), Into))
    return false;
  if (Mirror) MirrorHorizontally(Into);
  return true;
}

// The metadata of the file at Path, read as the kind of file that Name's
// extension says (as when the photo was added); of another format its XMP
// packet and the Exif data of a PNG or Photoshop file; null when there is
// nothing to keep.
std::shared_ptr<const TimgData> ReadKeptMetadata(const std::string& Path, const std::string& Name) {
  const std::size_t Dot = Name.rfind('.');
  std::string Ext = Dot == std::string::npos || Name.find('/', Dot) != std::string::npos ? "" : Name.substr(Dot);
  std::transform(Ext.begin(), Ext.end(), Ext.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  auto Data = std::make_shared<TimgData>(255);
  try {
    if (Ext == ".jpg" || Ext == ".jpeg" || Ext == ".jpe") Data->ReadJpegFile(Path);
    else if (Ext == ".tif" || Ext == ".tiff" || Ext == ".nef") Data->ReadTiffFile(Path);
    else Data->ReadOtherFormatMetadata(Path);
  } catch (...) {
    // Unreadable metadata: the output goes without.
  }
  if (!Data->HasMetadata() && !Data->HasXmp()) return nullptr;
  return Data;
}
}  // namespace

bool LoadPhotoPicture(const std::string& FileName, int Rotation, bool Mirror, TvgBitmap& Into,
                      TPhotoFileData* Data) {
  // A picture that could not be had for lack of memory is not unreadable.
  const std::size_t Refused = MemoryRefusals();
  const auto NotForMemory = [Refused](bool Loaded) {
    if (!Loaded && MemoryRefusals() != Refused) throw std::bad_alloc();
    return Loaded;
  };
  if (!Data) return NotForMemory(LoadPicture(FileName, Rotation, Mirror, Into));
  // One opened file for the pixels and for what the output keeps: its
  // descriptor's name reaches that file even when another is put under the
  // photo's name meanwhile.
  const int Fd = OpenRegularFileForReading(FileName);
  if (Fd < 0) {
    // Only for the reason: the image service refuses the name the same way
    // and says why.
    return NotForMemory(LoadPicture(FileName, Rotation, Mirror, Into));
  }
  const std::string Same = "/proc/self/fd/" + std::to_string(Fd);
  const std::string Path = ::access(Same.c_str(), R_OK) == 0 ? Same : FileName;
  bool Loaded = false;
  try {
    Loaded = LoadPicture(Path, Rotation, Mirror, Into);
    if (Loaded) {
      Data->Meta = ReadKeptMetadata(Path, FileName);
      Data->Icc = ReadIccSegments(Path);
      if (!IsRgbProfile(IccProfileFromSegments(Data->Icc))) Data->Icc.clear();
    }
  } catch (...) {
    ::close(Fd);
    throw;
  }
  ::close(Fd);
  return NotForMemory(Loaded);
}

QString RenderFailureText(const TRenderOutcome& Out, const QString& FileName) {
  if (Out.OutOfMemory) return QString("There is not enough memory to work on %1.").arg(FileName);
  if (Out.Failure.empty()) return QString("Could not work on %1.").arg(FileName);
  return QString("Could not work on %1: %2").arg(FileName, QString::fromLocal8Bit(Out.Failure.c_str()));
}

namespace {
// The steps of one render. Returns with Work holding the picture as far as
// it got; false when Stopped said so between two steps.
bool Draw(TRenderJob& Job, const std::function<bool()>& Stopped, const TWholeCropFound& WholeCrop,
          TRenderOutcome& Out, std::unique_ptr<TvgBitmap>& Work) {
  TvgPhotoSnapshot& Photo = Job.Photo;
  std::shared_ptr<const TvgBitmap> Source = Job.Source;

  // Load the photo turned by its rotation. A file that cannot be read gives
  // an empty picture, never the source picture of another photo: nothing is
  // drawn on it, and the caller learns that it failed.
  if (Job.NewImage) {
    // Until the photo is loaded, no picture of another photo stands for it.
    Out.NewSource = std::make_shared<TvgBitmap>(0, 0);
    auto Loaded = std::make_shared<TvgBitmap>(0, 0);
    auto Data = std::make_shared<TPhotoFileData>();
    ClearLoadFailure();
    if (LoadPhotoPicture(Photo.FileName, Photo.Rotation, Photo.Mirror, *Loaded, Data.get())) {
      Out.NewSource = Loaded;
      Out.NewSourceData = Data;
      Source = Loaded;
    } else {
      Out.LoadFailed = true;
      Out.LoadFailure = LastLoadFailure();
      Work = std::make_unique<TvgBitmap>(0, 0);
      return true;
    }
  }

  if (Job.Picture) {
    Work = std::move(Job.Picture);
  } else {
    Work = std::move(Job.Work);
    if (!Work) Work = std::make_unique<TvgBitmap>(0, 0);
    if (Source) Work->Assign(*Source);
  }
  if (Stopped()) return false;

  if (Photo.Crop) {
    if (RectWidth(Photo.CropRect) == 0) {
      Photo.CropRect = MakeRect(0, 0, static_cast<float>(Work->Width()), static_cast<float>(Work->Height()));
      if (WholeCrop) WholeCrop(Photo.CropRect);
    }
    const TvgRect& C = Photo.CropRect;
    auto Cropped = std::make_unique<TvgBitmap>(static_cast<int>(std::trunc(RectWidth(C))),
                                               static_cast<int>(std::trunc(RectHeight(C))));
    const TvgRect Src = MakeRect(static_cast<float>(std::nearbyint(C.Left)), static_cast<float>(std::nearbyint(C.Top)),
                                 static_cast<float>(std::nearbyint(C.Right)),
                                 static_cast<float>(std::nearbyint(C.Bottom)));
    Cropped->Canvas().DrawBitmap(
        *Work, Src, MakeRect(0, 0, static_cast<float>(Cropped->Width()), static_cast<float>(Cropped->Height())), 1,
        false);
    Work = std::move(Cropped);
    if (Stopped()) return false;
  }

  TvgRect ImageRect = MakeRect(0, 0, static_cast<float>(Work->Width()), static_cast<float>(Work->Height()));
  const TvgPhotoSnapshot* Item = &Photo;

  // Styles in list order; the background is held back and painted under the
  // finished picture.
  TvgActionSnapshot* Background = nullptr;
  for (auto& Style : Job.Styles) {
    if (Style->IsBackground()) Background = Style.get();
    else Style->Apply(Item, *Work, ImageRect);
    if (Stopped()) return false;
  }

  if (Background) {
    TvgBitmap Styled(0, 0);
    Styled.Assign(*Work);
    Background->Apply(Item, *Work, ImageRect);
    const TvgRect All = MakeRect(0, 0, static_cast<float>(Styled.Width()), static_cast<float>(Styled.Height()));
    Work->Canvas().DrawBitmap(Styled, All, All, 1, true);
  }

  for (auto& Watermark : Job.Watermarks) {
    Watermark->Apply(Item, *Work, ImageRect);
    if (Stopped()) return false;
  }
  return true;
}
}  // namespace

TRenderOutcome RenderPhoto(TRenderJob& Job, const std::function<bool()>& Stopped, const TWholeCropFound& WholeCrop) {
  TRenderOutcome Out;
  std::unique_ptr<TvgBitmap> Work;
  // A stop asked for while the photo loads ends the load too.
  const TLoadStopScope StopLoading(Stopped);
  bool Finished = false;
  try {
    Finished = Draw(Job, Stopped, WholeCrop, Out, Work);
  } catch (const std::bad_alloc&) {
    Out.Failed = Out.OutOfMemory = true;
  } catch (const std::exception& E) {
    Out.Failed = true;
    Out.Failure = E.what();
  } catch (...) {
    Out.Failed = true;
  }
  if (Out.Failed && !Stopped()) {
    // Nothing of a render that could not finish goes on: its pictures go
    // at once (memory may be what is short).
    Work.reset();
    Job.Work.reset();
    Job.Picture.reset();
    return Out;
  }
  Out.Failed = Out.OutOfMemory = false;
  Out.Failure.clear();
  if (Finished && !Stopped()) {
    Out.Result = std::move(Work);
    Out.Leftover = std::move(Job.Work);
  } else {
    Out.Stopped = true;
    Out.Leftover = Work ? std::move(Work) : std::move(Job.Work);
  }
  return Out;
}
