// One render of a photo: the snapshot of the photo and of the active items,
// the pictures it starts from, and the function that draws it. Nothing here
// touches a window (the build keeps the controls out of its reach); the
// preview and the batch both render through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vg_bitmap.h"
#include "vg_geometry.h"
#include "snapshots.h"

class TimgData;

// What an output keeps of its photo's file besides the pixels, read through
// the same open file as the pixels, so that a file replaced meanwhile never
// gives one its pixels and another its metadata.
struct TPhotoFileData {
  // The metadata a JPEG output keeps; null when the file has no Exif data.
  std::shared_ptr<const TimgData> Meta;
  // The APP2 segments of the file's colour profile when it is an RGB one
  // (the pixels keep the photo's colour space), else empty.
  std::string Icc;
};

// The styles and watermarks applied (the stack's Styles and Watermarks) and
// the photo they are applied to.
struct TRenderJob : TvgStyleStack {
  TvgPhotoSnapshot Photo;
  // The source is stale: load the photo's file first.
  bool NewImage = false;
  // The photo as loaded by an earlier render; only read.
  std::shared_ptr<const TvgBitmap> Source;
  // A spare picture to render into (reused to spare an allocation); may be null.
  std::unique_ptr<TvgBitmap> Work;
  // The photo already loaded for this render alone (by the batch, ahead of
  // its turn): it becomes the working picture as it is, without a copy, and
  // the source stays as it was.
  std::unique_ptr<TvgBitmap> Picture;
};

// What one render gives back.
struct TRenderOutcome {
  // The finished picture; null when the render was stopped (see Leftover)
  // or could not finish (Failed): a picture only part drawn is never one.
  std::unique_ptr<TvgBitmap> Result;
  // A stopped render's working picture, for reuse.
  std::unique_ptr<TvgBitmap> Leftover;
  // The photo as loaded by this render (NewImage); an empty picture when the
  // file could not be read.
  std::shared_ptr<TvgBitmap> NewSource;
  // What the output of the photo loaded by this render keeps of its file.
  std::shared_ptr<const TPhotoFileData> NewSourceData;
  // The photo's file was to be loaded and could not be read.
  bool LoadFailed = false;
  // Why, as the image service says it (may be empty).
  std::string LoadFailure;
  bool Stopped = false;
  // A step could not finish (the photo's load too, when memory ran out
  // while it was read): the render gave no picture. OutOfMemory when memory
  // ran out, else Failure holds the step's reason (may be empty).
  bool Failed = false;
  bool OutOfMemory = false;
  std::string Failure;
};

// The picture memory a render held at most: Pictures pictures of the size
// of its photo as loaded, of Pixels pixels; empty (0) when not measured.
struct TRenderMemory {
  double Pictures = 0;
  std::int64_t Pixels = 0;
};

// What the user is told of a render of the photo FileName that could not
// finish: "There is not enough memory to work on <file>." when memory ran
// out, else "Could not work on <file>: <reason>" (without a reason
// "Could not work on <file>.").
QString RenderFailureText(const TRenderOutcome& Out, const QString& FileName);

// Called on the rendering thread when a cropped photo asks for its whole
// picture: the crop rectangle that the render used for it.
using TWholeCropFound = std::function<void(const TvgRect& Rect)>;

// Renders Job: loads the photo when asked, crops, applies the styles (the
// background under the finished picture) and the watermarks. Stopped is
// asked between the steps; a load also ends early when it says so. A step
// that throws ends the render as Failed, its pictures let go.
TRenderOutcome RenderPhoto(TRenderJob& Job, const std::function<bool()>& Stopped,
                           const TWholeCropFound& WholeCrop = {});

// Loads a photo's file into Into, mirrored left to right when Mirror says so,
// then turned clockwise by Rotation degrees; false when the file is missing
// or cannot be read as a picture. With Data, what an output keeps of the
// file is read from the same opened file. A load that fails for lack of
// memory throws std::bad_alloc instead.
bool LoadPhotoPicture(const std::string& FileName, int Rotation, bool Mirror, TvgBitmap& Into,
                      TPhotoFileData* Data = nullptr);
